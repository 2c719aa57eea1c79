/*
 * Stores the user's offline actions as rows of the chat database and turns those rows back into
 * records for replay. Queueing gives an action an id, codes it to JSON bytes and saves them in one
 * write. A fetch goes the other way: id, JID and kind come from the row's columns, the flags and
 * the content from the JSON.
 */
#include "database/offline_action_manager.h"

#include <memory>
#include <utility>

#include "platform/debug_print.h"
#include "core/qor_json.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "model/offline_action_json.h"
#include "quorvane/json_coding.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

void queueLog(const std::string& line) { qorPrint("#ChatManager #offline " + line); }

}  // namespace

void OfflineActionManager::saveOfflineAction(const std::string& actionId, const std::optional<std::string>& jid,
                                             OfflineActionType type, const Bytes& actionModel) {
  auto db = stores::openInstance();
  if (!db) return;
  const std::string kind = toRaw(type);
  // The look-up runs inside the write, so two clears of one chat saved at once leave one row.
  db->writeData([&] {
    // An action the user took while offline is replayed later: like a message, it must survive a
    // power loss.
    db->requireFlush();
    OfflineAction row;
    if (type == OfflineActionType::clearMessage) {
      // SQL's = is never true against NULL, so IS is what lets a clear without a JID find the
      // queued row without one.
      auto queued = db->objects<OfflineAction>(
          database::Query("\"action\" = ?1 AND \"jid\" IS ?2", {kind, stores::optionalText(jid)}).limit(1));
      if (!queued.empty()) row = std::move(queued.front());
    }
    // A reused row keeps the id it was stored with: if a clear of the chat is queued as "a1" and
    // this call brings "a2", the row stays "a1" and takes only the new content.
    if (!row.isStored()) row.actionId = actionId;
    row.jid = jid;
    row.action = kind;
    row.actionModel = actionModel;
    db->add(row);
  });
}

std::vector<OfflineActionModel> OfflineActionManager::getOfflineActions(OfflineActionType type) {
  // The vector is spelled out because a bare {type} would select this same overload again and
  // recurse without end.
  return getOfflineActions(std::vector<OfflineActionType>{type});
}

std::vector<OfflineActionModel> OfflineActionManager::getOfflineActions(const std::vector<OfflineActionType>& types) {
  std::vector<OfflineActionModel> actions;
  auto db = stores::openInstance();
  if (!db) return actions;
  // No kinds at all, like several, takes the IN form below and matches no row. The list travels as
  // one bound value, so the SQL text is the same for any number of kinds, and a kind listed twice
  // does not double its rows.
  std::vector<std::string> kinds;
  for (const auto type : types) kinds.push_back(toRaw(type));
  // One kind reads its rows off the "action" index in queue order; several kinds need a sort.
  auto rows = db->objects<OfflineAction>(
      kinds.size() == 1 ? database::Query("\"action\" = ?1", {kinds.front()})
                        : database::Query("\"action\" IN (SELECT value FROM json_each(?1))", {database::sqlList(kinds)}));
  actions.reserve(rows.size());
  for (auto& row : rows) {
    // A fetch of several kinds mixes them, so the kind is taken from each row and not from the
    // request.
    const auto type = fromRaw<OfflineActionType>(row.action);
    if (!type) continue;  // the query asked for known kinds only
    if (!row.actionModel) {
      queueLog("action " + row.actionId.value_or("<no id>") + " has no record: skipped");
      continue;
    }
    JsonDecodeError error;
    // The view borrows the row's bytes without copying them, so the row has to stay alive and
    // unchanged until decoding is done.
    auto record = decodeOfflineActionModel(
        std::string_view(reinterpret_cast<const char*>(row.actionModel->data()), row.actionModel->size()), &error);
    if (!record) {
      queueLog("action " + row.actionId.value_or("<no id>") + " has a record that does not decode (" +
               error.description() + "): skipped");
      continue;
    }
    // The rows are not used again: their texts move into the records.
    actions.emplace_back(std::move(row.actionId), std::move(row.jid), ChatType::singleChat, record->isClearAll,
                         record->isFavourite, *type, std::move(record->offlineContent));
  }
  return actions;
}

void OfflineActionManager::deleteOfflineAction(const std::string& actionId) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    // Look-up and removal share one write, so no other writer can change the row between them.
    if (auto row = db->object<OfflineAction>(actionId)) db->remove(*row);
  });
}

std::optional<OfflineActionModel> OfflineActionManager::queueNewAction(OfflineActionType type,
                                                                       const std::optional<std::string>& jid,
                                                                       ChatType chatType, bool isClearAll,
                                                                       bool isFavourite, std::string offlineContent) {
  OfflineActionModel record(QorUtils::generateUniqueId(), jid, chatType, isClearAll, isFavourite, type,
                            std::move(offlineContent));
  // Coding comes before any database work, so a record that cannot be coded leaves the queue
  // untouched.
  const auto data = QorUtils::getOfflineActionModelData(record);
  if (!data) {
    queueLog(toRaw(type) + " action of " + jid.value_or("no chat") + " could not be coded: not queued");
    return std::nullopt;
  }
  saveOfflineAction(*record.actionId, jid, type, *data);
  return record;
}

std::vector<OfflineActionModel> OfflineActionManager::filterOfflineActionsFromPush(
    const std::vector<OfflineActionModel>& actions, const std::string& jid) {
  std::vector<OfflineActionModel> out;
  for (const auto& action : actions) {
    // An absent JID never equals a given one, so actions without a chat are left out.
    if (action.jid == jid && action.offlineType() == OfflineActionType::unarchiveChats) out.push_back(action);
  }
  return out;
}

}  // namespace quorvane
