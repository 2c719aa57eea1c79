// The user's permissions for the microphone and the camera, as the host's platform keeps them.
//
//   quorvane::QorHost::setPermissionProvider(std::make_shared<MyPermissions>());
//
// Called on any thread of the library, never with a lock of the library held; the request
// answers come once, on any thread. Without one set, both are granted and authorised (a Linux
// desktop asks no per-application permission for them).
// Interface only; the library's use of it: src/calls/system/notification_common_handler.cpp.
#pragma once

#include <functional>

namespace quorvane {

enum class QorRecordPermission { undetermined, denied, granted };

// The video capture authorisation. A value outside these four is treated as refused.
enum class QorAuthorizationStatus { notDetermined, restricted, denied, authorized };

class QorPermissionProvider {
 public:
  virtual ~QorPermissionProvider() = default;
  virtual QorRecordPermission recordPermission() = 0;
  virtual void requestRecordPermission(std::function<void(bool granted)> answer) = 0;
  virtual QorAuthorizationStatus videoAuthorizationStatus() = 0;
  virtual void requestVideoAccess(std::function<void(bool granted)> answer) = 0;
};

}  // namespace quorvane
