// ChatManager: the recent-chat lists, pin and mute, the archive on the device and with the server,
// the archive setting and the chats the server reports archived.
#include <utility>

#include "chat/archive_setting_answer.h"
#include "chat/chat_background_queue.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "contacts/roster_manager.h"
#include "database/recent_manager.h"
#include "database/store_support.h"
#include "messaging/message_handler.h"
#include "quorvane/chat_manager.h"
#include "quorvane/contact_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

using chatops::iqs;
using chatops::noServerAnswer;
using chatops::recents;
using chatops::xmpp;

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

// Sends one IQ per chat with no completion, so a refusal by the server goes unnoticed here.
void sendArchiveIQs(const std::vector<std::string>& jids, bool archiveStatus) {
  for (const auto& jid : jids) xmpp().sendIQ(iqs().updateArchiveChatIQ(jid, archiveStatus));
}

// Wraps a list for both asynchronous list calls, so they answer with the same data type and
// message.
ResultDict recentList(std::vector<RecentChat> list) {
  ResultDict result;
  result.setData(std::move(list));
  result.setMessage(QorConstants::SuccessMessage::recentChatList);
  return result;
}

}  // namespace

// Looks only at the payload, not at the success flag or the error: an answer without a bool leaves
// the stored setting as it was.
void storeArchiveSettingAnswer(bool, std::optional<QorError>, ResultDict answer) {
  if (const auto* value = answer.data<bool>()) QorDefaults::setIsArchivedChatEnabled(*value);
}

// ---------------------------------------------------------------- lists and single chats

std::vector<RecentChat> ChatManager::getRecentChatList() { return recents().getAllRecents(); }

// Reads on the caller's thread; the overload with a completion does the same read on the
// background queue.
std::vector<RecentChat> ChatManager::getRecentChatListIncludingArchived() { return recents().getRecentsForSearch(); }

// The list is read when the queued block runs, not when the call is made, so it includes changes
// stored in between. The completion runs on the background queue, so a caller that updates a
// screen must switch to the main thread itself.
void ChatManager::getRecentChatList(QorCompletion completionHandler) {
  chatBackgroundQueue().async([completionHandler = std::move(completionHandler)] {
    if (completionHandler) completionHandler(true, std::nullopt, recentList(getRecentChatList()));
  });
}

void ChatManager::getRecentChatListIncludingArchive(QorCompletion completionHandler) {
  chatBackgroundQueue().async([completionHandler = std::move(completionHandler)] {
    if (completionHandler) completionHandler(true, std::nullopt, recentList(getRecentChatListIncludingArchived()));
  });
}

// Unlike the two calls above, this one reads on the caller's thread and calls the completion
// before it returns.
void ChatManager::getArchivedChatList(QorCompletion completionHandler) {
  ResultDict result;
  result.setData(recents().getArchivedRecents());
  result.setMessage(QorConstants::SuccessMessage::archivedChatList);
  if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
}

std::optional<RecentChat> ChatManager::getRechtChat(const std::string& jid) { return recents().getRecent(jid); }

std::optional<RecentChat> ChatManager::getRecentChatOf(const std::string& jid) { return getRechtChat(jid); }

// An invalid JID and a valid one without a profile both give nothing.
std::optional<ProfileDetails> ChatManager::getContact(const std::string& jid) {
  if (!QorUtils::isValidJid(jid)) return std::nullopt;
  return roster().getContact(jid);
}

std::optional<ProfileDetails> ChatManager::profileDetaisFor(const std::string& jid) { return getContact(jid); }

std::string ChatManager::getLastMessageId(const std::string& jid) {
  return chatops::messages().getLastMessageId(jid);
}

// ---------------------------------------------------------------- pin and mute

std::int64_t ChatManager::recentChatPinnedCount() { return recents().getPinnedRecentCount(); }

// The limit holds for pinning only; unpinning goes through even when the limit is reached. With a
// limit of 3, a pin is accepted while 2 chats are pinned and refused at 3. The caller gets no
// answer, so a refusal shows only in the log.
void ChatManager::updateRecentChatPinStatus(const std::string& jid, bool pinRecentChat) {
  if (pinRecentChat && recentChatPinnedCount() >= QorDefaults::maximumRecentChatPin()) {
    chatLog("pin of " + jid + " refused: the pin limit is reached");
    return;
  }
  recents().updatePinStatus(jid, pinRecentChat);
}

void ChatManager::updateChatMuteStatus(const std::string& jid, bool muteStatus) {
  recents().updateMuteStatus(jid, muteStatus);
}

// ---------------------------------------------------------------- archive

void ChatManager::archiveChatConversation(const std::vector<std::string>& jidsToArchive) {
  archiveChats(jidsToArchive, true);
}

void ChatManager::unarchiveChatConversation(const std::vector<std::string>& jidsToUnarchive) {
  archiveChats(jidsToUnarchive, false);
}

// Needs a usable stream and does not queue the change for later. Success means that the device was
// updated and the IQs were handed to the stream, not that the server accepted them.
void ChatManager::updateArchiveUnArchiveChat(const std::vector<std::string>& jids, bool archiveStatus,
                                             QorCompletion completionHandler) {
  // Tested before anything is changed, so an offline call leaves the device as it was. The failure
  // carries no QorError; its reason is the message in the result.
  if (!chatops::streamUsable()) {
    if (completionHandler)
      completionHandler(false, std::nullopt,
                        ResultDict().setMessage(QorConstants::ErrorMessage::xmppConnectionNotAvailable));
    return;
  }
  archiveChats(jids, archiveStatus);
  sendArchiveIQs(jids, archiveStatus);
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict());
}

// Replays a queued unarchive. While the stream is not usable it returns at once and leaves the
// action in the queue.
void ChatManager::unarchiveChatForOfflineAction(const std::string& jid, const std::string& actionId) {
  if (!chatops::streamUsable()) return;
  // The device is changed before the server answers, so a replay at a later login may repeat this
  // for a chat already unarchived.
  archiveChats({jid}, false);
  // The action goes once the server took the change; a refusal or a lost answer leaves it for the
  // next login.
  xmpp().sendIQ(iqs().updateArchiveChatIQ(jid, false), [actionId](bool ok, std::optional<QorError>, ResultDict) {
    // Deleting the action without looking at ok would lose the change on the server after a
    // refusal.
    if (ok) chatops::offlineQueue().deleteOfflineAction(actionId);
  });
  // The archive delegate hears archive changes on the inbound queue, as it does another device's.
  platform::DispatchQueue::serial(kXmppBackgroundQueue).async([jid] {
    if (auto d = shared().archiveEventsDelegate()) d->updateArchiveUnArchiveChats(jid, false);
  });
}

// Asks the server for the archived chats, stores each through saveArchivedChat and then passes the
// answer on to the caller. Without a connection the fetched flag stays unset, so didFetchGroups
// asks again the next time groups are fetched.
void ChatManager::getArchivedChatsFromServer(QorCompletion completionHandler) {
  xmpp().sendIQ(iqs().getAllArchivedChatsIQ(), [completionHandler = std::move(completionHandler)](
                                                    bool success, std::optional<QorError> error, ResultDict answer) {
    if (!noServerAnswer(error)) {
      // The pointer refers into answer, so the list must be used up before answer is moved into
      // the completion below.
      if (const auto* jids = answer.data<std::vector<std::string>>())
        for (const auto& jid : *jids) saveArchivedChat(jid);
      // Set for whatever the server answered, an empty list included. Only the no-connection error
      // skips it.
      QorDefaults::setIsArchivedChatsFetched(true);
    }
    if (completionHandler) completionHandler(success, std::move(error), std::move(answer));
  });
}

// Makes sure that a chat the server lists has a recent row on the device, then archives it. For an
// unknown chat this takes a contact, a placeholder message and a row, in that order.
void ChatManager::saveArchivedChat(const std::string& jid) {
  // The server's list names "" when no JID could be made of an entry: no chat is made of it.
  if (!QorUtils::isValidJid(jid)) {
    chatLog("archived chat \"" + jid + "\" dropped: not a JID of this server");
    return;
  }
  // A chat that already has a row needs only the archive mark; going on would add a placeholder
  // message to a real conversation.
  if (recents().getRecent(jid)) {
    archiveChats({jid}, true);
    return;
  }
  // Only a missing contact gets a temporary one, so that a stored profile is not replaced by one
  // with an empty name.
  if (!roster().getContact(jid)) ContactManager::shared().saveTempContact(jid, "");
  MessageDetail empty;
  const auto stored = MessageHandler::saveMessage(jid, "", empty, QorUtils::generateUniqueId(), std::nullopt, false,
                                                  false, std::nullopt, false, false);
  // The recent row is built from the id of the stored message, so without that message no row is
  // made and the chat is not archived.
  if (!stored) {
    chatLog("archived chat " + jid + " not stored: its placeholder message was not stored");
    return;
  }
  // The row must exist before archiveChats marks the chat; a swap would archive a chat that has no
  // row yet.
  recents().saveRecent(stored->messageId, jid, 0, false, false);
  archiveChats({jid}, true);
}

// ---------------------------------------------------------------- the archive setting

void ChatManager::enableDisableArchivedSettings(bool enable, QorCompletion completionHandler) {
  // The stored setting changes only after the server agreed, so a failed request needs no
  // rollback.
  xmpp().sendIQ(iqs().setArchivedSettingsIQ(enable), [enable, completionHandler = std::move(completionHandler)](
                                                          bool success, std::optional<QorError> error, ResultDict) {
    if (success) QorDefaults::setIsArchivedChatEnabled(enable);
    // The result carries the setting as now stored, not the one asked for. If enabling fails while
    // the setting is off, the caller gets success false and data false.
    if (completionHandler)
      completionHandler(success, std::move(error), ResultDict().setData(QorDefaults::isArchivedChatEnabled()));
  });
}

bool ChatManager::isArchivedSettingsEnabled() { return QorDefaults::isArchivedChatEnabled(); }

// Has no completion: the stored setting changes once the answer arrives, so
// isArchivedSettingsEnabled called right after this may still give the old value.
void ChatManager::getArchivedSettingsStatusFromServer() {
  xmpp().sendIQ(iqs().getUserSettingsIQ(), storeArchiveSettingAnswer);
}

// ---------------------------------------------------------------- group events

void ChatManager::didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>&) {
  // The list of groups is not used; its arrival is only the moment to fetch the archived chats.
  // Once the flag is set, later group fetches do not ask again.
  if (!QorDefaults::isArchivedChatsFetched()) getArchivedChatsFromServer(nullptr);
}

}  // namespace quorvane
