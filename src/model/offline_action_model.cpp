/*
 * Converts action kinds to and from their raw texts through one table, and gives the queued record
 * typed access to its two raw strings. Setters store the raw text and getters look it up again on
 * each call, so a string that names no kind yields nothing instead of an error.
 */
#include "model/offline_action_model.h"

#include <utility>

namespace quorvane {

namespace {

struct KindName {
  OfflineActionType kind;
  std::string_view raw;
};

// Both directions search this table, so a new kind needs a row and a larger size. A size above the
// number of rows would zero-fill the rest, and an empty text would then match as clearMessage.
constexpr std::array<KindName, 11> kKindNames{{
    {OfflineActionType::clearMessage, "clear_message"},
    {OfflineActionType::deleteRecent, "delete_recent"},
    {OfflineActionType::deleteMessage, "delete_message"},
    {OfflineActionType::deleteMessageEveryone, "delete_message_Everyone"},
    {OfflineActionType::favouriteMessage, "favourite_message"},
    {OfflineActionType::updateFavouriteMessage, "update_favourite_message"},
    {OfflineActionType::clearAllFav, "clearall_favourite_message"},
    {OfflineActionType::contactPermissionRevoked, "contact_permission_revoked"},
    {OfflineActionType::unarchiveChats, "unarchive_chats"},
    {OfflineActionType::uploadImageVideo, "upload_image_video"},
    {OfflineActionType::clearCalllog, "clear_call_log"},
}};

}  // namespace

std::string toRaw(OfflineActionType v) {
  for (const auto& k : kKindNames)
    if (k.kind == v) return std::string(k.raw);
  // A value without a row gives an empty text, which fromRaw turns into nothing.
  return {};
}

template <>
std::optional<OfflineActionType> fromRaw<OfflineActionType>(std::string_view raw) {
  for (const auto& k : kKindNames)
    if (k.raw == raw) return k.kind;
  return std::nullopt;
}

std::string description(OfflineActionType v) { return toRaw(v); }

// Parameters hide the members of the same name, so each move takes from the parameter; the two
// kinds are kept only as raw text.
OfflineActionModel::OfflineActionModel(std::optional<std::string> actionId, std::optional<std::string> jid,
                                       ChatType actionType, bool isClearAll, bool isFavourite,
                                       OfflineActionType offlineType, std::string offlineContent)
    : actionId(std::move(actionId)),
      jid(std::move(jid)),
      isClearAll(isClearAll),
      isFavourite(isFavourite),
      offlineContent(std::move(offlineContent)),
      type(toRaw(actionType)),
      action(toRaw(offlineType)) {}

std::optional<ChatType> OfflineActionModel::actionType() const { return fromRaw<ChatType>(type); }

void OfflineActionModel::setActionType(ChatType chatType) { type = toRaw(chatType); }

std::optional<OfflineActionType> OfflineActionModel::offlineType() const { return fromRaw<OfflineActionType>(action); }

void OfflineActionModel::setOfflineType(OfflineActionType kind) { action = toRaw(kind); }

}  // namespace quorvane
