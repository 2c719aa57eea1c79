// CallFloors: where call control finds the floors below it, each behind a small interface of what
// call control asks of it: the call service's media and signalling work (CallServiceSteps), the
// media floor (MediaFloor), the signalling client (SignallingFloor), the call screen and call-log
// sync (CallSystemFloor), call audio (CallAudioFloor) and the permission provider
// (CallPermissions). The built ones call the floors' shared objects; a test installs fakes of its
// own (tests/support/call_side_recorder.h). Any thread. Code: call_floors.cpp.
#pragma once

#include "calls/control/call_audio_floor.h"
#include "calls/control/call_permissions.h"
#include "calls/control/call_service_steps.h"
#include "calls/control/call_system_floor.h"
#include "calls/control/media_floor.h"
#include "calls/control/signalling_floor.h"

namespace quorvane {

class CallFloors {
 public:
  // One implementation of each (the caller keeps them alive while installed).
  struct Set {
    CallServiceSteps* service = nullptr;
    MediaFloor* media = nullptr;
    SignallingFloor* signalling = nullptr;
    CallSystemFloor* system = nullptr;
    CallAudioFloor* audio = nullptr;
    CallPermissions* permissions = nullptr;
  };

  static CallServiceSteps& service();
  static MediaFloor& media();
  static SignallingFloor& signalling();
  static CallSystemFloor& system();
  static CallAudioFloor& audio();
  static CallPermissions& permissions();

  // The built implementations, which call the floors themselves.
  static Set built();
  // Installs each non-null member of `set` for the process; answers the set it replaced.
  static Set install(const Set& set);
};

}  // namespace quorvane
