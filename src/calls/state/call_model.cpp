/*
 * Copies the text under "callId" into callerJID, not callID, so the result does not depend on the
 * payload's lifetime.
 */
#include "calls/state/call_model.h"

#include "account/json_members.h"

namespace quorvane {

std::optional<CallModel> CallModel::make(const nlohmann::json& payload) {
  const auto* callId = account::textMember(payload, "callId");
  if (!callId) return std::nullopt;
  CallModel model;
  model.callerJID = *callId;
  return model;
}

}  // namespace quorvane
