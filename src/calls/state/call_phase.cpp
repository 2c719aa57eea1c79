#include "calls/state/call_phase.h"

namespace quorvane {

namespace {

using P = CallPhase;
using E = CallPhaseEvent;

}  // namespace

std::optional<CallPhaseStep> callPhaseStep(CallPhase from, CallPhaseEvent event) {
  switch (event) {
    case E::placed:
      if (from != P::idle && from != P::ended) return std::nullopt;
      return CallPhaseStep{.to = P::outgoingRinging, .ringingTimer = true, .clearsTimeOutFlags = true};
    case E::rang:
      if (from != P::idle && from != P::ended) return std::nullopt;
      return CallPhaseStep{.to = P::incomingRinging, .ringingTimer = true, .clearsTimeOutFlags = true};
    case E::answered:
      // A call joined by link is answered once it is in the room and stays in idle (it is neither
      // placed nor rung here).
      if (from == P::idle) return CallPhaseStep{.to = P::idle, .setsCallAttended = true};
      if (from != P::outgoingRinging && from != P::incomingRinging) return std::nullopt;
      // The ringing timer still bounds the wait for the media.
      return CallPhaseStep{.to = P::connecting, .ringingTimer = true, .setsCallAttended = true};
    case E::mediaFlowing:
      // In every phase of a live call, idle included (a call joined by link); a torn-down call
      // has no media.
      if (from == P::ended) return std::nullopt;
      return CallPhaseStep{.to = from, .setsCallConnected = true};
    case E::mediaUp:
      if (from != P::outgoingRinging && from != P::incomingRinging && from != P::connecting) return std::nullopt;
      return CallPhaseStep{.to = P::connected};
    case E::mediaLost:
      if (from != P::connected && from != P::onHold) return std::nullopt;
      return CallPhaseStep{.to = P::reconnecting};
    case E::mediaBack:
      if (from != P::reconnecting) return std::nullopt;
      return CallPhaseStep{.to = P::connected};
    case E::held:
      if (from != P::connected) return std::nullopt;
      return CallPhaseStep{.to = P::onHold};
    case E::resumed:
      if (from != P::onHold) return std::nullopt;
      return CallPhaseStep{.to = P::connected};
    case E::ended:
      // From idle too: a call whose start this state did not see still ends and closes its row.
      if (from == P::ended) return std::nullopt;
      // A row without a start time stays as it is (closing looks first).
      return CallPhaseStep{.to = P::ended, .closesRow = true, .clearsCallConnected = true};
    case E::handedOver:
      if (from == P::ended) return std::nullopt;
      return CallPhaseStep{.to = P::ended, .clearsCallConnected = true};
    case E::reset:
      // Taken right after the teardown's step (ended), and from any phase by a reset of the state.
      return CallPhaseStep{.to = P::idle, .clearsCallConnected = true};
  }
  return std::nullopt;
}

std::string_view caseName(CallPhase phase) {
  switch (phase) {
    case P::idle: return "idle";
    case P::outgoingRinging: return "outgoingRinging";
    case P::incomingRinging: return "incomingRinging";
    case P::connecting: return "connecting";
    case P::connected: return "connected";
    case P::reconnecting: return "reconnecting";
    case P::onHold: return "onHold";
    case P::ended: return "ended";
  }
  return "";
}

std::string_view caseName(CallPhaseEvent event) {
  switch (event) {
    case E::placed: return "placed";
    case E::rang: return "rang";
    case E::answered: return "answered";
    case E::mediaFlowing: return "mediaFlowing";
    case E::mediaUp: return "mediaUp";
    case E::mediaLost: return "mediaLost";
    case E::mediaBack: return "mediaBack";
    case E::held: return "held";
    case E::resumed: return "resumed";
    case E::ended: return "ended";
    case E::handedOver: return "handedOver";
    case E::reset: return "reset";
  }
  return "";
}

}  // namespace quorvane
