// The video size a host wants for a number of call participants (CallManager keeps the host's
// choice for it; the library's own local video follows the media-server connection's quality
// steps and does not consult it).
#pragma once

namespace quorvane {

class VideoWidthHeightAdjuster {
 public:
  virtual ~VideoWidthHeightAdjuster() = default;
  virtual int getVideoHeightConstraint(int usersCount) const = 0;
  virtual int getVideoWidthConstraint(int usersCount) const = 0;
};

// 0–2 participants 360×640, 3: 240×320, 4: 160×240, any other count (more, or negative) 120×160
// (width × height).
class DefaultVideoWidthHeightAdjuster final : public VideoWidthHeightAdjuster {
 public:
  int getVideoHeightConstraint(int usersCount) const override {
    if (usersCount >= 0 && usersCount <= 2) return 640;
    if (usersCount == 3) return 320;
    if (usersCount == 4) return 240;
    return 160;
  }
  int getVideoWidthConstraint(int usersCount) const override {
    if (usersCount >= 0 && usersCount <= 2) return 360;
    if (usersCount == 3) return 240;
    if (usersCount == 4) return 160;
    return 120;
  }
};

}  // namespace quorvane
