#include "chat/receipt_passes.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <vector>

#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "database/database_configuration.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::receiptpasses {

namespace {

// The passes run one after the other on a thread of their own, which keeps its database
// connection from one pass to the next: a pass on a pool thread opened a connection (SQLite reads
// the whole schema) and closed it again, for each delivered receipt of a burst. The connection
// closes once no pass has run for kIdleBeforeClosing, so that its page cache does not keep the
// pages of the chats the passes read.
constexpr char kReceiptPassQueue[] = "receiptPassQueue";
constexpr auto kIdleBeforeClosing = std::chrono::seconds(1);

std::atomic<std::size_t> inFlight{0};
std::atomic<std::uint64_t> started{0};
std::uint64_t passesRun = 0;   // confined to the receipt pass queue
bool closeCheckQueued = false;  // confined to the receipt pass queue

platform::DispatchQueue& passQueue() { return platform::DispatchQueue::serial(kReceiptPassQueue); }

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

// A receipt time: absent is now; a text that does not read as a number is 0.
double receiptTime(const std::optional<std::string>& time) {
  if (!time) return QorUtils::getTimeInMillis();
  double value = 0;
  const auto* end = time->data() + time->size();
  const auto [ptr, ec] = std::from_chars(time->data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return 0;
  return value;
}

void report(const std::string& messageId, const std::string& chatJid, MessageStatus status) {
  executeOnMainThread([messageId, chatJid, status] {
    if (auto d = ChatManager::shared().messageEventsDelegate()) d->onMessageStatusUpdated(messageId, chatJid, status);
  });
}

bool awaitsUploadAcknowledgement(const ChatMessage& m) {
  return m.mediaChatMessage &&
         (m.messageStatus == MessageStatus::notAcknowledged || m.messageStatus == MessageStatus::sent);
}

// On the receipt pass queue: closes its database connections once a check a second after the last
// pass finds that no pass ran in between (else it looks again a second later).
void closeConnectionsWhenIdle() {
  if (closeCheckQueued) return;
  closeCheckQueued = true;
  passQueue().asyncAfter(kIdleBeforeClosing, [runBefore = passesRun] {
    closeCheckQueued = false;
    if (runBefore != passesRun) return closeConnectionsWhenIdle();
    database::closeThreadConnections();
  });
}

void runOnPassQueue(platform::Block block) {
  ++started;
  ++inFlight;
  passQueue().async([block = std::move(block)] {
    block();
    ++passesRun;
    closeConnectionsWhenIdle();
    --inFlight;
  });
}

}  // namespace

void startEarlierMessagesPass(const std::string& messageId, const std::string& from, MessageStatus status,
                              const std::optional<std::string>& time) {
  runOnPassQueue([messageId, from, status, time] {
    for (const auto& m : messages().getMessagesBehindStatus(messageId, from, status)) {
      if (awaitsUploadAcknowledgement(m)) continue;
      receipts().updateReceiptStatus(m.messageId, from, status, receiptTime(time));
      messages().updateMessageStatus(m.messageId, from, status);
      report(m.messageId, m.chatUserJid, status);
    }
  });
}

void startGroupPass(const std::string& messageId, const std::string& from, const std::string& groupJid,
                    MessageStatus status) {
  runOnPassQueue([messageId, from, groupJid, status] {
    const auto anchor = receipts().getReceipt(messageId, from);
    if (!anchor) return;
    const auto waiting = messages().getMessagesBehindStatus(messageId, groupJid, status);
    if (waiting.size() < 2) return;
    const bool seen = status == MessageStatus::seen;
    for (const auto& m : waiting) {
      if (m.messageStatus == MessageStatus::sent) continue;
      if (m.mediaChatMessage && m.messageStatus == MessageStatus::notAcknowledged) continue;
      const auto own = receipts().getReceipt(m.messageId, from);
      double time = 0;
      if (own && seen && own->seenTime == 0) time = anchor->seenTime;
      if (own && !seen && own->receivedTime == 0) time = anchor->receivedTime;
      if (time == 0) continue;
      receipts().updateReceiptStatus(m.messageId, from, status, time);
      // The row follows its receipts, as it does for the receipted message itself.
      const auto overall = messages().getGroupMessageStatus(m.messageId);
      messages().updateMessageStatus(m.messageId, std::nullopt, overall);
      report(m.messageId, groupJid, overall);
    }
  });
}

void sendOwedReceipt(const std::string& messageId, const std::string& chatJid, const std::string& senderJid,
                     MessageStatus status) {
  if (status != MessageStatus::seen && status != MessageStatus::received) return;
  const bool oneToOne = chatJid == senderJid;
  const std::string& to = oneToOne ? chatJid : senderJid;
  const std::string groupId = oneToOne ? std::string() : chatJid;
  if (status == MessageStatus::seen)
    QorMessenger::sendSeenMessage(to, messageId, groupId);
  else
    QorMessenger::sendDeliveredMessage(to, messageId, groupId);
}

void refreshBadge() {
  const auto unread = chatops::recents().getUnreadCounts().first + QorDefaults::unreadMissedCallCount();
  executeOnMainThread([unread] { platform::Application::setBadgeNumber(unread); });
}

void startMarkAsReadPass(const std::vector<std::string>& jids) {
  runOnPassQueue([jids] {
    for (const auto& jid : jids) {
      auto entries = receipts().markOfflineReceiptsSeen(jid);
      if (entries.empty()) {
        entries = receipts().getOfflineReceipts(jid);
        chatops::recents().updateUnreadStatus(jid, false);
      }
      qorPrint("#status markAsRead receivedMessages " + std::to_string(entries.size()));
      for (const auto& e : entries) {
        // Checked per receipt: the stream may drop in the middle; what is not sent stays owed.
        if (!chatops::streamUsable()) continue;
        sendOwedReceipt(e.messageId, e.chatJid, e.senderJid, MessageStatus::seen);
        messages().updateMessageStatus(e.messageId, std::nullopt, MessageStatus::seen);
      }
      if (!entries.empty()) chatops::recents().clearUnreadCount(jid);
      QorDefaults::updateSetLastSeenJids([&](QorDefaults::TextMap& marks) { marks.erase(jid); });
    }
    refreshBadge();
  });
}

std::size_t passesInFlight() { return inFlight.load(); }

std::uint64_t passesStarted() { return started.load(); }

}  // namespace quorvane::receiptpasses
