// ChatManager: what the work after login replays and sends again: the queued unarchives, message
// deletions and media uploads, the unacknowledged messages, the pending
// receipts, the seen receipts of chats read offline, the participants of groups that need them
// and the profiles of recent chats.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_background_queue.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/receipt_passes.h"
#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "core/text_split.h"
#include "database/receipts_manager.h"
#include "groups/group_member_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/contact_manager.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"

namespace quorvane {

using namespace chatops;

namespace {

ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }
RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

}  // namespace

void ChatManager::replayQueuedUnarchives() {
  for (const auto& action : offlineQueue().getOfflineActions(OfflineActionType::unarchiveChats)) {
    // Stays queued while the server cannot be told, and while the user keeps archived chats.
    if (!streamUsable() || QorDefaults::isArchivedChatEnabled()) continue;
    if (!action.actionId) {
      chatLog("queued unarchive without an action id: skipped");
      continue;
    }
    // The chat is unarchived on the device and the server, the archive delegate told and the
    // action removed by the archive side.
    if (!action.jid || action.jid->empty()) {
      chatLog("queued unarchive without a JID: skipped");
      continue;
    }
    unarchiveChatForOfflineAction(*action.jid, *action.actionId);
  }
}

void ChatManager::replayQueuedMessageDeletions(bool forEveryone) {
  const auto kind = forEveryone ? OfflineActionType::deleteMessageEveryone : OfflineActionType::deleteMessage;
  for (const auto& action : offlineQueue().getOfflineActions(kind)) {
    if (!action.actionId) {
      chatLog("queued message deletion without an action id: skipped");
      continue;
    }
    replayMessageDeletion(forEveryone, *action.actionId, action.jid.value_or(""),
                          splitText(action.offlineContent, ','));
  }
}

void ChatManager::replayQueuedUploads() {
  for (const auto& action : offlineQueue().getOfflineActions(OfflineActionType::uploadImageVideo)) {
    if (action.offlineContent.empty()) continue;
    const auto message = messages().getMessage(action.offlineContent);
    if (!message) continue;  // stays queued
    // An upload already under way in this process (queued when the message was sent, or running)
    // or finished is not started a second time: that would send the message twice.
    auto& media = MediaManager::shared();
    const auto queued = media.queuedMessageIds();
    const bool underWay = media.currentlyUploadingMessageId() == message->messageId ||
                          std::find(queued.begin(), queued.end(), message->messageId) != queued.end() ||
                          media.hasRecordedRequest(message->messageId);
    const bool uploaded =
        message->mediaChatMessage && message->mediaChatMessage->mediaUploadStatus == MediaUploadStatus::uploaded;
    if (underWay || uploaded) continue;
    messages().updateMediaStatus(message->messageId, toRaw(MediaUploadStatus::uploading),
                                 toRaw(MediaDownloadStatus::not_downloaded));
    // The action leaves the queue when this upload succeeds (the media callbacks).
    media.upload(*message);
  }
}

void ChatManager::sendPendingReceiptMessages() {
  chatBackgroundQueue().async([] {
    for (const auto& e : receipts().getAllOfflineReceipts())
      receiptpasses::sendOwedReceipt(e.messageId, e.chatJid, e.senderJid, e.status);
  });
}

void ChatManager::sendSeenReceiptsAfterLogin() {
  for (const auto& [chatJid, lastSeenId] : QorDefaults::setLastSeenJids()) {
    if (const auto last = getMessageOfId(lastSeenId)) {
      for (const auto& id : messages().getUnreadMessages(chatJid, last->messageId)) {
        if (!streamUsable()) continue;
        const auto m = getMessageOfId(id);
        // Only what the user received is owed a seen receipt, addressed as an owed receipt is.
        if (!m || m->isMessageSentByMe) continue;
        receiptpasses::sendOwedReceipt(m->messageId, chatJid, m->senderUserJid, MessageStatus::seen);
      }
    }
    QorDefaults::updateSetLastSeenJids([jid = chatJid](QorDefaults::TextMap& marks) { marks.erase(jid); });
  }
  receiptpasses::refreshBadge();
}

void ChatManager::refreshGroupParticipants() {
  const std::string myJid = QorDefaults::myJid();
  for (const auto& group : roster().getGroups(ChatType::groupChat)) {
    if (!group.isSyncNeeded || !group.jid) continue;
    const std::string& groupJid = *group.jid;
    std::vector<GroupParticipantDetail> members;
    if (jid_rules::isGroupAddress(groupJid))
      members = QorDatabaseController::shared().groupMemberManager().getGroupMembers(groupJid);
    // Asked when no member is stored, or when the user is the only one.
    if (members.size() > 1 || (members.size() == 1 && members.front().memberJid != myJid)) continue;
    if (!streamUsable()) continue;
    xmpp().sendIQ(iqs().getParticipantsIQ(groupJid));
  }
}

void ChatManager::saveRecentChatProfiles(const std::vector<ProfileDetails>& profiles) {
  const std::string domain = QorDefaults::xmppDomain();
  for (const auto& profile : profiles) {
    const std::string jid = profile.jid.value_or("");
    if (jid.empty() || jid.find('@') == std::string::npos || jid.find(domain) == std::string::npos) continue;
    const auto stored = roster().getContact(jid);
    if (!stored) continue;  // only known contacts
    roster().saveContact({profile}, stored->profileChatType, false, stored->contactType);
  }
  executeOnMainThread([] {
    if (auto d = ContactManager::shared().profileDelegate()) d->usersProfilesFetched();
  });
}

}  // namespace quorvane
