// One action the user took while the server could not be told (the XMPP stream was not usable,
// or, for media, the network was down): its kind and the record queued for it. The chat store of
// the queue is OfflineActionManager (database/offline_action_manager.h); the JSON form of the record
// is model/offline_action_json.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/message_enums.h"
#include "quorvane/raw_value.h"

namespace quorvane {

// The kind of a queued action. The raw value is what a row stores; never change one.
enum class OfflineActionType {
  clearMessage,              // "clear_message"
  deleteRecent,              // "delete_recent"
  deleteMessage,             // "delete_message"
  deleteMessageEveryone,     // "delete_message_Everyone"
  favouriteMessage,          // "favourite_message"
  updateFavouriteMessage,    // "update_favourite_message"
  clearAllFav,               // "clearall_favourite_message"
  contactPermissionRevoked,  // "contact_permission_revoked"
  unarchiveChats,            // "unarchive_chats"
  uploadImageVideo,          // "upload_image_video"
  clearCalllog,              // "clear_call_log"
};
// Every kind, in declaration order.
inline constexpr std::array<OfflineActionType, 11> kOfflineActionTypeAllCases{
    OfflineActionType::clearMessage,          OfflineActionType::deleteRecent,
    OfflineActionType::deleteMessage,         OfflineActionType::deleteMessageEveryone,
    OfflineActionType::favouriteMessage,      OfflineActionType::updateFavouriteMessage,
    OfflineActionType::clearAllFav,           OfflineActionType::contactPermissionRevoked,
    OfflineActionType::unarchiveChats,        OfflineActionType::uploadImageVideo,
    OfflineActionType::clearCalllog};
std::string toRaw(OfflineActionType v);
// Exact, case-sensitive match of a raw value; nothing for any other text.
template <> std::optional<OfflineActionType> fromRaw<OfflineActionType>(std::string_view raw);
std::string description(OfflineActionType v);  // equals the raw value

// The queued record. Only the first five fields are in its JSON form; `type` and `action` hold
// the raw values of the chat kind and of the action kind. A record read from JSON keeps their
// initial values ("singleChat" is no raw value of ChatType): the queue's store rebuilds every
// record it hands out from the stored row, so nobody reads those two of a decoded record.
struct OfflineActionModel {
  std::optional<std::string> actionId;  // the key of the action's row
  std::optional<std::string> jid;       // the chat (or the user's own JID); absent: no chat
  bool isClearAll = false;
  bool isFavourite = false;
  std::string offlineContent;  // one id, or ids joined by ","
  std::string type = "singleChat";
  std::string action = "clear_message";

  OfflineActionModel() = default;
  // Every field given; `type` and `action` set from the two kinds.
  OfflineActionModel(std::optional<std::string> actionId, std::optional<std::string> jid, ChatType actionType,
                     bool isClearAll, bool isFavourite, OfflineActionType offlineType, std::string offlineContent);

  // The chat kind `type` names; nothing when it names none (a decoded record's "singleChat").
  std::optional<ChatType> actionType() const;
  void setActionType(ChatType chatType);
  // The action kind `action` names; nothing when it names none.
  std::optional<OfflineActionType> offlineType() const;
  void setOfflineType(OfflineActionType kind);

  bool operator==(const OfflineActionModel&) const = default;
};

}  // namespace quorvane
