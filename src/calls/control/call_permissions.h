// CallPermissions: what call control asks of the host's permission provider
// (NotificationCommonHandler). Reached through CallFloors::permissions(); a test installs a fake
// of its own. Code: call_floors.cpp.
#pragma once

#include <functional>

#include "quorvane/permissions.h"

namespace quorvane {

class CallPermissions {
 public:
  virtual ~CallPermissions() = default;
  virtual QorRecordPermission recordPermission() = 0;
  virtual QorAuthorizationStatus cameraAuthorization() = 0;
  // recordPermission() == granted; cameraAuthorization() == authorized.
  virtual bool isRecordPermissionGranted() = 0;
  virtual bool isCameraAuthorized() = 0;
  // Asks the user; the answer may come on any thread.
  virtual void requestRecordPermission(std::function<void(bool granted)> answer) = 0;
  virtual void requestCameraAccess(std::function<void(bool granted)> answer) = 0;
  // checkCameraPermission(microphoneGranted, audioOnly, completion(microphone, camera)): a refused
  // microphone answers (false, false), an audio-only request (true, false); otherwise the camera's
  // authorisation decides.
  virtual void checkCameraPermission(bool microphoneGranted, bool audioOnly,
                                     std::function<void(bool, bool)> completion) = 0;
};

}  // namespace quorvane
