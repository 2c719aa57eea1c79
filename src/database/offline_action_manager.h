// OfflineActionManager: the queue of actions the user took while the server could not be told.
// Each action is one OfflineAction row of the chat database: its key (the action id), its chat
// (or the user's own JID, or none), the raw value of its kind and the JSON form of its record
// (model/offline_action_json.h). Whoever queues an action also replays it (docs/chat.md, "The
// offline action queue", lists each kind's producer and replay); a replay removes the action once
// the server has taken it.
//
//   auto& queue = QorDatabaseController::shared().offlineManager();
//   queue.queueNewAction(OfflineActionType::deleteMessage, chatJid, ChatType::singleChat, false, false, "id1,id2");
//   for (const auto& action : queue.getOfflineActions(OfflineActionType::deleteMessage)) { ... }
//   queue.deleteOfflineAction(*action.actionId);
//
// Keeps no state: every operation opens its own database instance on the calling thread and runs
// there, synchronously; the database's transactions order concurrent callers (each save looks
// for the row it reuses inside its own write). A database that cannot be opened makes an
// operation log and do nothing (an empty list for a fetch). The database controller makes the
// single instance (QorDatabaseController::shared().offlineManager()).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/offline_action_model.h"
#include "quorvane/qor_encryption.h"

namespace quorvane {

class OfflineActionManager {
 public:
  OfflineActionManager() = default;

  // Stores an action under `actionId` (a new id). A "clear_message" action reuses the queued
  // "clear_message" row of the same chat (a row without JID matches an absent JID only), which
  // keeps its own id: the newer clear replaces the older. Every other kind gets a row of its own,
  // so a later action of a chat never overwrites a queued clear of it.
  void saveOfflineAction(const std::string& actionId, const std::optional<std::string>& jid, OfflineActionType type,
                         const Bytes& actionModel);
  // The queued actions of the kind, in queue order, each rebuilt from its row's id, JID and kind
  // (the chat kind always says one-to-one: it is not stored) and the two flags and the content
  // of its JSON. A row without JSON, or with JSON that does not decode, is skipped (and logged)
  // and stays queued.
  std::vector<OfflineActionModel> getOfflineActions(OfflineActionType type);
  // The queued actions of any of the kinds, in queue order (the order they were queued in), each
  // with its own kind; rebuilt and skipped as above.
  std::vector<OfflineActionModel> getOfflineActions(const std::vector<OfflineActionType>& types);
  // Removes the action; an unknown id changes nothing.
  void deleteOfflineAction(const std::string& actionId);

  // The actions of `actions`, in order, that unarchive the chat `jid` (kind "unarchive_chats",
  // read from the record's kind text, and that very JID). The push path asks it before queueing
  // an unarchive, so a chat has at most one queued.
  static std::vector<OfflineActionModel> filterOfflineActionsFromPush(const std::vector<OfflineActionModel>& actions,
                                                                      const std::string& jid);

  // Makes the record of a new action (a fresh id), codes it with QorUtils::getOfflineActionModelData
  // and saves it. Answers the queued record, or nothing when it could not be coded (then nothing
  // is queued).
  std::optional<OfflineActionModel> queueNewAction(OfflineActionType type, const std::optional<std::string>& jid,
                                                   ChatType chatType, bool isClearAll, bool isFavourite,
                                                   std::string offlineContent);
};

}  // namespace quorvane
