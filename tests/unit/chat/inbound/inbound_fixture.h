// Inbound events through the chat facade: stanzas delivered on the hand-driven stream go through
// the XMPP layer's router into ChatManager::shared()'s own message delegate; the host is a
// MessageEventsRecorder and a recording LocalNotificationDelegate.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/receipt_passes.h"
#include "database/receipts_manager.h"
#include "quorvane/chat_manager.h"
#include "support/message_events_recorder.h"
#include "support/test_support.h"
#include "unit/messaging/receive_fixture.h"

namespace qortest {

// The host's notification presenter for stream messages: "<person> <message id> <group or ->".
class NotificationRecorder : public quorvane::LocalNotificationDelegate {
 public:
  void showOrUpdateOrCancelNotification(const std::string& jid, const quorvane::ChatMessage& m,
                                        const std::string& groupId) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(jid + " " + m.messageId + " " + (groupId.empty() ? "-" : groupId) +
                     (m.isMessageRecalled ? " recalled" : ""));
    onMain_.push_back(quorvane::platform::DispatchQueue::isMainThread());
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    for (bool b : onMain_)
      if (!b) return false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<bool> onMain_;
};

class InboundEventsTest : public ReceiveTest {
 protected:
  InboundEventsTest() { routeThroughForwarder = false; }
  void SetUp() override {
    ReceiveTest::SetUp();
    chat->setMessageEventsDelegate(events);
    chat->setLocalNotificationDelegate(notifications);
    quorvane::QorDefaults::setIsArchivedChatEnabled(true);
    quorvane::QorDefaults::setIsUserBusyStatusEnabled(false);
    quorvane::QorDefaults::setNotificationPopUPEnable(true);
    quorvane::QorDefaults::setIsBlockedByAdmin(false);
    quorvane::ChatManager::resetBusyReplies();
  }
  void TearDown() override {
    drainPasses();
    chat->setMessageEventsDelegate(nullptr);
    chat->setLocalNotificationDelegate(nullptr);
    ReceiveTest::TearDown();
  }

  // Waits until every receipt pass has finished, then runs the main queue dry.
  static void drainPasses() {
    EXPECT_TRUE(waitUntil([] { return quorvane::receiptpasses::passesInFlight() == 0; }));
    settle();
  }
  static std::string textStanza(const std::string& id, const std::string& text = "hello") {
    return chatStanza(id, kBob + "/phone", bodyOf(id, textJson(text)));
  }
  // A message the user sent to `chat` at `time`, with the given status (and a media part that
  // awaits its upload when `media`).
  void storeSent(const std::string& chat, const std::string& id, double time, quorvane::MessageStatus status,
                 bool media = false) {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = kMe;
    m.isOutgoing = true;
    m.messageTime = time;
    m.msgStatus = quorvane::toRaw(status);
    m.msgType = media ? "image" : "text";
    if (chat == kTeam) m.type = "groupchat";
    if (media) {
      quorvane::MediaMessage part;
      part.messageID = id;
      part.mediaUploadStatus = 1;
      store(part);
      m.mediaMessage = id;
    }
    store(m);
  }
  // The chat's recent entry.
  void storeRecent(const std::string& chat, std::int64_t unread, bool archived = false,
                   const std::string& lastMessage = "") {
    quorvane::Recent r;
    r.jid = chat;
    r.contact = chat;
    r.unreadCount = unread;
    r.isArchive = archived;
    if (!lastMessage.empty()) r.lastMessage = lastMessage;
    store(r);
  }
  std::optional<quorvane::ChatMessage> stored(const std::string& id) { return quorvane::ChatManager::getMessageOfId(id); }
  int statusOf(const std::string& id) {
    auto m = stored(id);
    return m ? quorvane::toRaw(m->messageStatus) : -1;
  }
  quorvane::ReceiptsManager& receiptsStore() { return quorvane::QorDatabaseController::shared().receiptsManager(); }

  std::shared_ptr<MessageEventsRecorder> events = std::make_shared<MessageEventsRecorder>();
  std::shared_ptr<NotificationRecorder> notifications = std::make_shared<NotificationRecorder>();
};

}  // namespace qortest
