/*
 * Turns one server answer into roster contacts, stored messages, offline receipts and recent rows.
 * storeRecentPage checks the answer, decodes its rows and sends each one down the one-to-one or
 * the group path. Both paths work in the same order: contacts first, then the message, and the
 * receipt and recent row only once the message is stored. A PageRequests object lives for one call
 * and keeps group requests from repeating. The shared paging state is locked only at the end,
 * after the rows are done.
 */
#include "history/recent_page_store.h"

#include <mutex>
#include <set>
#include <utility>

#include "contacts/roster_manager.h"
#include "contacts/unknown_contact.h"
#include "core/jid_rules.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "quorvane/group_manager.h"
#include "history/history_row_writer.h"
#include "history/recent_chat_list_state.h"
#include "messaging/message_handler.h"
#include "model/json_any.h"
#include "model/json_fields.h"
#include "model/server_chat_json.h"
#include "platform/debug_print.h"
#include "quorvane/contact_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/iq_manager.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

namespace {

namespace C = QorConstants;

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

void pageLog(const std::string& line) { qorPrint("#recent #page " + line); }

// A server integer flag: absent counts as set.
bool flagSet(const std::optional<std::int64_t>& flag) { return !flag || *flag != 0; }

// The result is decimal text because saveMessage is handed the time as text. With messageTime 0
// and epochTimestamp 42 it is "42"; with messageTime 7 it is "7" whatever the other field holds.
std::string timeText(const ChatList& row) {
  if (row.messageTime && *row.messageTime != 0) return std::to_string(*row.messageTime);
  if (row.epochTimestamp) return std::to_string(*row.epochTimestamp);
  return "0";
}

bool isDeleted(const ChatList& row) { return row.deliveryStatus == DeliveryStatus::deleted; }

// A recent row names the event kind as text ("1" to "5"); the history writer takes it as a number.
MessageNotificationStatus eventKind(NotificationStatus kind) {
  switch (kind) {
    case NotificationStatus::groupCreated: return MessageNotificationStatus::groupCreated;
    case NotificationStatus::personAdded: return MessageNotificationStatus::personAdded;
    case NotificationStatus::personRemoved: return MessageNotificationStatus::personRemoved;
    case NotificationStatus::profileUpdated: return MessageNotificationStatus::profileUpdated;
    case NotificationStatus::makeAdmin: return MessageNotificationStatus::makeAdmin;
  }
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // later. This line only catches a value outside the listed kinds.
  return MessageNotificationStatus::groupCreated;
}

// Builds what both row paths hand to saveMessage. For a group the text is left unset here, because
// storeGroupRow picks it afterwards from the event kind or the row. A deleted row gets past the
// block with its id alone.
MessageDetail payload(const ChatList& row, bool isGroup) {
  MessageDetail detail;
  if (!isDeleted(row)) {
    if (row.contact) detail.contact = row.contact->toContactModel();
    if (row.media) detail.media = row.media->toMedia();
    detail.location = row.location;
    detail.message_type = row.messageType;
    if (isGroup) {
      detail.mentionedUsersIds = row.mentionedUsersIds;
    } else {
      detail.message = row.message;
    }
  }
  detail.mid = row.messageID;
  return detail;
}

// What one page has asked for already.
struct PageRequests {
  std::set<std::string> participantsAsked;
};

void askParticipants(const std::string& groupJid, PageRequests& asked) {
  // insert reports false for a JID already in the set. The JID is marked before the service check
  // below, so a group without service objects is logged once per page and not tried again for its
  // later rows.
  if (!asked.participantsAsked.insert(groupJid).second) return;
  auto& controller = QorXmppController::current();
  const auto iq = controller.iqManager();
  if (!iq) {
    pageLog("no group service objects; participants of " + groupJid + " not asked");
    return;
  }
  controller.chatConnectionManager().sendIQ(iq->getParticipantsIQ(groupJid));
}

// The chat's recent row (the server's unread count when given), then its archive state.
void storeRecentRow(const ChatList& row, const std::string& chatJid) {
  auto& recents = QorDatabaseController::shared().recentManager();
  // The fourth argument tells a missing count from a real zero: unread absent passes 0 and true,
  // unread 0 passes 0 and false. Without it both cases would look the same to saveRecent.
  recents.saveRecent(row.messageID, chatJid, row.unread.value_or(0), !row.unread.has_value(), false);
  // A present 0 ends here, so this function writes the archive state in one direction only, to
  // true.
  if (!flagSet(row.archiveStatus)) return;
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    // The row is looked up inside the write block, after saveRecent above, and may still be
    // absent; then nothing is archived.
    auto recent = db->object<Recent>(chatJid);
    if (recent) recents.updateArchiveStatus(*db, *recent, true);
  });
}

void storeOneToOneRow(const ChatList& row, const std::string& myJid) {
  const auto peerJid = jid_rules::jidOf(row.participant);
  if (!peerJid) {
    pageLog("row " + row.messageID + " skipped: no JID for its participant");
    return;
  }
  const auto fromJid = jid_rules::jidOf(row.fromUser.value_or(""));
  const bool blocked = flagSet(row.adminBlocked);
  // Both calls come before the check for the user's own JID. saveUnknownContact returns early for
  // that JID, so partner and sender can be passed without filtering.
  RecentPageStore::saveUnknownContact(*peerJid, row.participantName, blocked, std::nullopt);
  RecentPageStore::saveUnknownContact(fromJid.value_or(""), row.fromUserName.value_or(""), blocked, std::nullopt);
  if (*peerJid == myJid) return;

  const bool sentByMe = fromJid && *fromJid == myJid;
  const std::string chatJid = sentByMe ? jid_rules::jidOf(row.toUser).value_or("") : *peerJid;
  const std::string senderJid = fromJid.value_or("");
  const auto stored = MessageHandler::saveMessage(chatJid, timeText(row), payload(row, false), std::nullopt, senderJid,
                                                  sentByMe, sentByMe, row.deliveryStatus, flagSet(row.recallStatus),
                                                  false);
  // The receipt and the recent row both refer to this message id, so neither is written when the
  // message is missing.
  if (!stored) {
    pageLog("row " + row.messageID + " skipped: the message was not stored");
    return;
  }
  if (senderJid != myJid) {
    QorDatabaseController::shared().receiptsManager().addOfflineReceiptsForReceivedMessage(row.messageID, *peerJid,
                                                                                           senderJid);
  }
  storeRecentRow(row, *peerJid);
}

void storeGroupRow(const ChatList& row, const std::string& myJid, PageRequests& asked) {
  const std::string groupJid = QorUtils::getGroupJid(row.participant);
  RecentPageStore::saveUnknownContact(groupJid, row.participantName, flagSet(row.adminBlocked), std::nullopt);
  MessageDetail detail = payload(row, true);
  // The event text is chosen before the deleted check, so a deleted notification whose kind is "2"
  // still gets its event text. Only other deleted rows have their text emptied here.
  if (row.messageType == "notification") {
    detail.message = RecentPageStore::groupEventText(row);
  } else {
    detail.message = isDeleted(row) ? std::string() : row.message;
  }
  // Sent before the message is saved, so the group's participants are asked for even when the row
  // is skipped below.
  askParticipants(groupJid, asked);
  const auto fromJid = jid_rules::jidOf(row.fromUser.value_or(""));
  const bool sentByMe = fromJid && *fromJid == myJid;
  const auto stored = MessageHandler::saveMessage(groupJid, timeText(row), detail, std::nullopt, fromJid, sentByMe,
                                                  sentByMe, row.deliveryStatus, flagSet(row.recallStatus), false);
  if (!stored) {
    pageLog("row " + row.messageID + " skipped: the message was not stored");
    return;
  }
  // A row without a sender compares as empty text and so counts as received as long as the user's
  // JID is not empty. saveMessage above gets the missing sender as no value instead.
  if (fromJid.value_or("") != myJid) {
    QorDatabaseController::shared().receiptsManager().addOfflineReceiptsForReceivedMessage(row.messageID, groupJid,
                                                                                           fromJid.value_or(""));
  }
  storeRecentRow(row, groupJid);
}

// The pointer form of any_cast matches the exact type only. An int, a double or the text "3" gives
// no value, just like a missing key, and nothing throws.
std::optional<std::int64_t> integerOf(const AnyDict& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  if (const auto* n = std::any_cast<std::int64_t>(&it->second)) return *n;
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<ChatList>> RecentPageStore::decodeRows(const AnyList& chatList) {
  std::vector<std::optional<ChatList>> rows;
  rows.reserve(chatList.size());
  for (const auto& element : chatList) {
    if (!std::any_cast<AnyDict>(&element)) {
      // The empty slot keeps positions aligned: with three elements and a bad second one, the
      // result still has three slots and the third row stays third.
      rows.emplace_back();
      continue;
    }
    rows.push_back(model::fromJsonValue<ChatList>(model::anyToJson(element)));
  }
  return rows;
}

RecentPageStore::Outcome RecentPageStore::storeRecentPage(bool isSuccess, const std::optional<QorError>& error,
                                                          const ResultDict& response, RecentChatListState& builder) {
  // A failed request returns before the builder is touched, so the server page number stays where
  // it was.
  if (!isSuccess) return {false, error, response};
  const auto* data = response.get<AnyDict>("data");
  const AnyList* chatList = nullptr;
  if (data) {
    auto it = data->find("chatList");
    if (it != data->end()) chatList = std::any_cast<AnyList>(&it->second);
  }
  // Covers a missing "data", a missing key and a value of another type, since each leaves the
  // pointer null. Past this point `data` is set, which the *data reads below depend on.
  if (!chatList) {
    pageLog("answer without a chat list; nothing stored");
    return {false, QorError::data_not_available(C::ErrorMessage::dataNotAvailable, 807), response};
  }

  const auto rows = decodeRows(*chatList);
  const std::string myJid = QorDefaults::myJid();
  PageRequests asked;
  for (const auto& row : rows) {
    if (!row) {
      pageLog("an element that is not a chat row skipped");
      continue;
    }
    if (row->chatType == "singlechat") {
      storeOneToOneRow(*row, myJid);
    } else {
      storeGroupRow(*row, myJid, asked);
    }
  }

  // The empty handlers drop both answers, so an error handed to them does not change the outcome
  // of the page.
  ContactManager::shared().getUsersIBlocked(true, [](bool, std::optional<QorError>, ResultDict) {});
  ContactManager::shared().getUsersWhoBlockedMe(true, [](bool, std::optional<QorError>, ResultDict) {});

  ResultDict box;
  // These are all decoded slots, including empty ones and rows that could not be stored, so the
  // list is as long as the server's.
  box.set("chatList", rows);
  const auto totalPages = integerOf(*data, "totalPages");
  if (totalPages) box.set("totalPages", *totalPages);
  if (const auto totalRecords = integerOf(*data, "totalRecords")) box.set("totalRecords", *totalRecords);
  if (totalPages) {
    // The caller must not hold this mutex already: std::mutex is not recursive. Taking it only
    // here leaves the paging state free for other threads while the rows are stored.
    std::lock_guard<std::mutex> lock(builder.mutex);
    builder.advanceServerPage(*totalPages);
  }
  return {true, error, box};
}

void RecentPageStore::saveUnknownContact(const std::string& jid, const std::string& name, bool isBlockedByAdmin,
                                         const std::optional<ProfileDetails>& profile) {
  if (roster().contactExists(jid) || jid == QorDefaults::myJid()) return;
  const auto bare = jid_rules::bareJid(jid);
  if (!bare || !jid_rules::isValidJid(*bare)) return;
  ProfileDetails details = unknownContactProfile(*bare, name, profile);
  details.isBlockedByAdmin = isBlockedByAdmin;
  // The callback holds its own copy of the JID, so it does not depend on this call's locals when
  // the answer arrives.
  const std::string fetched = *bare;
  auto logFetched = [fetched](bool ok, std::optional<QorError>, ResultDict) {
    if (ok) qorPrint("#profile for " + fetched + " is fetched");
  };
  if (jid_rules::isGroupAddress(*bare)) {
    // The placeholder is saved before the profile is asked for, so a later row with the same JID
    // stops at the contactExists check on top.
    roster().saveContact({details}, ChatType::groupChat, false, ContactType::unknown);
    try {
      // An invalid group JID is reported by a throw. Catching it here keeps the placeholder and
      // lets the remaining rows of the page go on.
      GroupManager::shared().getGroupProfile(*bare, true, false, logFetched);
    } catch (const QorError&) {
      pageLog("profile of " + *bare + " not asked: invalid group JID");
    }
  } else {
    roster().saveContact({details}, ChatType::singleChat, false, ContactType::unknown);
    try {
      ContactManager::shared().getUserProfile(*bare, true, false, logFetched);
    } catch (const QorError&) {
      pageLog("profile of " + *bare + " not asked: invalid JID");
    }
  }
}

std::string RecentPageStore::groupEventText(const ChatList& row) {
  // A missing message is read as "0", which is outside "1" to "5" and so takes the fallback below.
  const auto kind = fromRaw<NotificationStatus>(row.message.value_or("0"));
  if (!kind) return isDeleted(row) ? std::string() : std::string(C::groupCreated);
  return HistoryRowWriter::groupEventText(eventKind(*kind), {row.fromUser, row.fromUserName, row.toUser, row.toUserName})
      .value_or("");
}

}  // namespace quorvane
