// JSON form of a queued offline action: exactly "actionId", "jid", "isClearAll", "isFavourite"
// and "offlineContent". The id and the JID are written as null when absent and read as absent
// when null or missing; the two flags (JSON booleans) and the content text are required. The
// chat kind and the action kind are not written: the row keeps the action kind.
#pragma once

#include "model/json_fields.h"
#include "model/offline_action_model.h"

namespace quorvane {
namespace model {

template <>
struct Schema<OfflineActionModel> {
  using R = OfflineActionModel;
  static auto fields() {
    return std::make_tuple(field("actionId", &R::actionId, Write::always, Read::optional),
                           field("jid", &R::jid, Write::always, Read::optional),
                           field("isClearAll", &R::isClearAll), field("isFavourite", &R::isFavourite),
                           field("offlineContent", &R::offlineContent));
  }
};

}  // namespace model

// The record read from its JSON text, as decodeJson<OfflineActionModel> reads it. The compact form
// the library writes (no white space, printable ASCII texts without escapes, each of the five keys
// once) is read by a short scan; any other text goes to the general reader, which decides.
std::optional<OfflineActionModel> decodeOfflineActionModel(std::string_view json, JsonDecodeError* error = nullptr);

// The bridge QorUtils::getOfflineActionModelData codes the record through.
inline void to_json(nlohmann::json& j, const OfflineActionModel& record) { j = model::writeRecord(record); }

}  // namespace quorvane
