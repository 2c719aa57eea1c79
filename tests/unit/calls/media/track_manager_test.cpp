// The local tracks on the real call engine with test sources (a tone, a 1280×720 test picture as
// the only camera): ids, mute flags, reuse, release, the delegate, and the quality-step table seen
// in the frames of the local track. The adjuster's table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/media/webrtc_track_manager.h"
#include "platform/locations.h"
#include "quorvane/call_media_sources.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

struct RecordingDelegate : LocalTrackDelegate {
  void onLocalVideoTrackCreated(std::shared_ptr<RtcVideoTrack> t) override { calls.push_back("video " + t->trackId()); }
  void onLocalAudioTrackCreated(std::shared_ptr<RtcAudioTrack> t) override { calls.push_back("audio " + t->trackId()); }
  std::vector<std::string> calls;
};

// The last frame's size and whether it was black, from a frame sink.
struct LastFrame {
  std::atomic<int> frames{0}, width{0}, height{0};
  std::atomic<bool> black{false};
  VideoTrack::FrameSink sink() {
    return [this](const VideoTrackFrame& f) {
      width = f.width;
      height = f.height;
      black = f.y[(f.height / 2) * f.strideY + f.width / 2] <= 16;
      ++frames;
    };
  }
};

class TrackManager : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine");
    CallMediaSources::setAudioPlaybackLaunch("fakesink");
    const std::vector<CallCamera> cameras{
        {"test", "Test camera", CallCameraPosition::front, "videotestsrc is-live=true", {{1280, 720, {{1, 30}}}}}};
    manager.setCamerasForTesting([cameras] { return cameras; });
  }
  void TearDown() override {
    manager.releaseLocalTracks();
    manager.setQualityStepForTesting(nullptr);
    CallMediaSources::setAudioCaptureLaunch(std::nullopt);
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    platform::Locations::setDeviceRoot({});
  }
  qortest::TempDir tmp;
  // Frame sinks write here from media threads until the manager (declared after it, so gone
  // first) has released the tracks.
  LastFrame last;
  WebRTCTrackManager manager;
};

TEST_F(TrackManager, TracksFollowTheMuteFlagsAreReusedAndReleased) {
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.delegate = delegate;
  EXPECT_FALSE(manager.isAudioMuted);
  EXPECT_TRUE(manager.isVideoMuted);

  auto audio = manager.createLocalAudioTrack();
  ASSERT_TRUE(audio) << "the call engine gave no audio track";
  EXPECT_EQ(audio->trackId(), "ARDAMSa0");
  EXPECT_TRUE(audio->isEnabled());
  EXPECT_EQ(manager.createLocalAudioTrack(), audio);

  // Video muted: the track starts disabled and the camera runs (black frames reach the sink).
  auto video = manager.createLocalVideoTrack();
  ASSERT_TRUE(video);
  EXPECT_EQ(video->trackId(), "ARDAMSv0");
  EXPECT_FALSE(video->isEnabled());
  ASSERT_TRUE(manager.capturerController);
  video->addFrameSink(last.sink());
  EXPECT_TRUE(qortest::waitUntil([&] { return last.frames > 3; })) << "the camera does not run";
  EXPECT_TRUE(last.black);
  EXPECT_EQ(manager.createLocalVideoTrack(), video);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"audio ARDAMSa0", "video ARDAMSv0"}));

  // Released: flags reset; the next audio track comes from a new factory, enabled.
  manager.isAudioMuted = true;
  manager.isVideoMuted = false;
  const auto oldFactory = manager.factory;
  manager.releaseLocalTracks();
  EXPECT_FALSE(video->isEnabled());
  EXPECT_EQ(manager.factory, nullptr);
  EXPECT_EQ(manager.localVideoSource, nullptr);
  EXPECT_EQ(manager.capturerController, nullptr);
  EXPECT_TRUE(manager.isVideoMuted);
  EXPECT_FALSE(manager.isAudioMuted);
  auto again = manager.createLocalAudioTrack();
  ASSERT_TRUE(again);
  EXPECT_NE(again, audio);
  EXPECT_NE(manager.factory, oldFactory);
  EXPECT_TRUE(again->isEnabled());

  // Muted before it is made: the audio track starts disabled.
  manager.releaseLocalTracks();
  manager.isAudioMuted = true;
  EXPECT_FALSE(manager.createLocalAudioTrack()->isEnabled());
}

TEST_F(TrackManager, EachQualityStepAdaptsTheLocalVideo) {
  std::optional<Bitrate> step;
  manager.setQualityStepForTesting([&] { return step; });
  manager.isVideoMuted = false;
  auto video = manager.createLocalVideoTrack();
  ASSERT_TRUE(video);
  video->addFrameSink(last.sink());
  ASSERT_TRUE(qortest::waitUntil([&] { return last.frames > 0; }));
  // No step known: the camera's own size.
  EXPECT_EQ(last.width, 1280);
  struct Case {
    Bitrate step;
    BitrateResolution asked;
    int width, height;  // of a 1280×720 camera, the step's box turned to landscape
  };
  const std::vector<Case> cases{
      {Bitrate::high1, {720, 1280, 24}, 1280, 720},  {Bitrate::high2, {720, 1280, 24}, 1280, 720},
      {Bitrate::medium1, {480, 640, 20}, 640, 360},  {Bitrate::medium2, {480, 640, 20}, 640, 360},
      {Bitrate::low1, {240, 320, 16}, 320, 180},     {Bitrate::low2, {240, 320, 16}, 320, 180},
      {Bitrate::poor, {160, 240, 14}, 240, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    EXPECT_EQ(resolutionOf(c.step), c.asked);
    step = c.step;
    manager.triggerAdaptiveResolution();
    EXPECT_TRUE(qortest::waitUntil([&] { return last.width == c.width && last.height == c.height; }))
        << last.width << "x" << last.height;
  }
}

TEST(VideoWidthHeightAdjuster, DefaultTable) {
  DefaultVideoWidthHeightAdjuster adjuster;
  struct Case {
    int users, height, width;
  };
  for (const Case& c : std::vector<Case>{{0, 640, 360}, {1, 640, 360}, {2, 640, 360}, {3, 320, 240}, {4, 240, 160},
                                        {5, 160, 120}, {50, 160, 120}, {-1, 160, 120}}) {
    SCOPED_TRACE(c.users);
    EXPECT_EQ(adjuster.getVideoHeightConstraint(c.users), c.height);
    EXPECT_EQ(adjuster.getVideoWidthConstraint(c.users), c.width);
  }
}

}  // namespace
