// The unread separator of a chat, senders outside the roster, display names, the busy-reply
// listener, and the single-message and archive operations the engine calls.
#include "chat_fixture.h"
#include "contacts/roster_manager.h"
#include "database/message_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace {
using namespace quorvane;
using qortest::ChatTest;

const std::string kBob = "bob@chat.example";
const std::string kGroup = "team@mix.chat.example";

class Unread : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    storeContact(kBob, "Bob", "");
    storeContact(kGroup, "Team", "", "live", "groupchat");
  }
  // A received message of the chat at `time`.
  void receive(const std::string& chat, const std::string& id, double time) {
    Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = chat;
    m.isOutgoing = false;
    m.messageTime = time;
    m.msgStatus = 5;
    store(m);
  }
  std::optional<Message> separatorRow(const std::string& chat) {
    return db->object<Message>(ChatManager::getUnreadNotificationMessageId(chat));
  }
  std::string separatorText(const std::string& chat) {
    auto row = separatorRow(chat);
    return row ? row->textContent : "<none>";
  }
  RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }
};

TEST_F(Unread, SeparatorIds) {
  EXPECT_EQ(ChatManager::getUnreadNotificationMessageId(kBob), "M_bob");
  EXPECT_EQ(ChatManager::getUnreadNotificationMessageId(kGroup), "M_team");
  for (const std::string jid : {"", "@chat.example", "nobody", "bob@other.example"}) {
    EXPECT_EQ(ChatManager::getUnreadNotificationMessageId(jid), "") << jid;
    EXPECT_FALSE(ChatManager::checkUnreadNotificationMessage(jid));
    ChatManager::addUnreadNotificationMessage(jid, "100");
    ChatManager::updateUnreadMessageCount(jid);
  }
  EXPECT_EQ(db->objects<Message>().size(), 0u) << "no separator for a JID without a user part";
}

TEST_F(Unread, EdgeCases) {
  struct Case {
    const char* name;
    std::string chat;
    std::string openChat;
    std::string firstTime;        // the time text given to addUnreadNotificationMessage
    std::vector<double> arrivals;  // messages stored after it, each followed by a count update
    std::string text;              // the separator's text at the end ("<none>": no separator)
    std::optional<double> time;    // its stored time
  };
  const Case cases[] = {
      {"three messages in a closed chat", kBob, "", "999", {1000, 1001, 1002}, "3 UNREAD MESSAGE", 999},
      {"one message", kBob, "", "999", {1000}, "1 UNREAD MESSAGE", 999},
      {"counted to 0 stays singular", kBob, "", "999", {}, "0 UNREAD MESSAGE", 999},
      {"an open chat gets none", kBob, kBob, "999", {1000, 1001}, "<none>", std::nullopt},
      {"another chat open", kBob, kGroup, "999", {1000, 1001}, "2 UNREAD MESSAGE", 999},
      {"a group chat's separator", kGroup, "", "4999", {5000, 5001}, "2 UNREAD MESSAGE", 4999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->writeData([&] { db->removeAll<Message>(); });
    ChatManager::setOnGoingChatUser(c.openChat);
    ChatManager::addUnreadNotificationMessage(c.chat, c.firstTime);
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      receive(c.chat, "r" + std::to_string(i), c.arrivals[i]);
      ChatManager::updateUnreadMessageCount(c.chat);
    }
    if (c.arrivals.empty()) ChatManager::updateUnreadMessageCount(c.chat);
    EXPECT_EQ(separatorText(c.chat), c.text);
    if (c.time) {
      EXPECT_EQ(separatorRow(c.chat)->messageTime, *c.time);
    }
  }
  ChatManager::setOnGoingChatUser("");
}

TEST_F(Unread, SeparatorRowAndItsLifeCycle) {
  ChatManager::addUnreadNotificationMessage(kGroup, "5000");
  auto row = separatorRow(kGroup);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kGroup);
  EXPECT_EQ(row->senderJid, kGroup);
  EXPECT_EQ(row->msgType, "notification");
  EXPECT_EQ(row->msgStatus, 5);
  EXPECT_FALSE(row->isOutgoing);
  EXPECT_FALSE(row->isRecalled);
  EXPECT_FALSE(row->isFavorite);
  EXPECT_EQ(row->type, "groupchat");
  EXPECT_EQ(row->senderProfileName, "");
  EXPECT_EQ(row->replyForMessageID, "");
  EXPECT_FALSE(row->mentionedUsersIds);
  EXPECT_TRUE(ChatManager::checkUnreadNotificationMessage(kGroup));

  // A second add leaves the counted text alone; a chat opened later keeps being counted.
  receive(kGroup, "g1", 5001);
  ChatManager::updateUnreadMessageCount(kGroup);
  ChatManager::addUnreadNotificationMessage(kGroup, "6000");
  EXPECT_EQ(separatorText(kGroup), "1 UNREAD MESSAGE");
  ChatManager::setOnGoingChatUser(kGroup);
  receive(kGroup, "g2", 5002);
  ChatManager::updateUnreadMessageCount(kGroup);
  EXPECT_EQ(separatorText(kGroup), "2 UNREAD MESSAGE");
  ChatManager::setOnGoingChatUser("");

  // After its removal the next message starts again from one.
  QorDatabaseController::shared().messageManager().deleteMessage(ChatManager::getUnreadNotificationMessageId(kGroup));
  ChatManager::addUnreadNotificationMessage(kGroup, "7000");
  EXPECT_EQ(separatorText(kGroup), "1 UNREAD MESSAGE");

  // A time that is not a number gives a time of now; a chat without a contact gets one.
  const double before = QorUtils::getTimeInMillis();
  ChatManager::addUnreadNotificationMessage("carol@chat.example", "soon");
  ASSERT_TRUE(separatorRow("carol@chat.example"));
  EXPECT_GE(separatorRow("carol@chat.example")->messageTime, before);
  EXPECT_TRUE(roster().contactExists("carol@chat.example"));
  EXPECT_TRUE(ChatManager::checkUnreadNotificationMessage("carol@chat.example"));
}

// ---------------------------------------------------------------- senders outside the roster

TEST_F(Unread, UnknownSenders) {
  ProfileDetails pd(std::string("x@chat.example"));
  pd.name = "Dana P";
  pd.mobileNumber = "+15550100";
  pd.image = "img.png";
  pd.status = "hi";
  pd.email = "d@example.com";
  struct Case {
    const char* name;
    bool contactSync;
    std::string jid;
    std::string carried;
    bool withPd;
    std::optional<std::string> storedJid;  // nullopt: nothing stored
    std::string storedName, storedNick, storedMobile, storedImage;
    ChatType chatType;
  };
  const Case cases[] = {
      {"sync off, carried name", false, "dana@chat.example/Mobile-1", "Dana", false, "dana@chat.example", "Dana",
       "Dana", "", "", ChatType::singleChat},
      {"sync off, with profile", false, "dana@chat.example", "Dana", true, "dana@chat.example", "Dana P", "Dana P",
       "+15550100", "img.png", ChatType::singleChat},
      {"sync on, empty carried name", true, "dana@chat.example", "", false, "dana@chat.example", "dana", "dana", "dana",
       "", ChatType::singleChat},
      {"sync on, carried name and profile", true, "dana@chat.example", "Dana", true, "dana@chat.example", "Dana P",
       "dana", "dana", "img.png", ChatType::singleChat},
      {"a group", false, "crew@mix.chat.example", "Crew", false, "crew@mix.chat.example", "Crew", "Crew", "", "",
       ChatType::groupChat},
      {"myself", false, qortest::kMe, "Me", false, std::nullopt, "", "", "", "", ChatType::singleChat},
      {"already in the roster", false, kBob, "Robert", false, std::nullopt, "", "", "", "", ChatType::singleChat},
      {"another domain", false, "eve@elsewhere.example", "Eve", false, std::nullopt, "", "", "", "",
       ChatType::singleChat},
      {"no JID", false, "", "Nobody", false, std::nullopt, "", "", "", "", ChatType::singleChat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QorDefaults::setEnableContactSync(c.contactSync);
    if (c.storedJid) roster().removeContact(*c.storedJid, c.chatType);
    const auto contactsBefore = db->objects<Contact>().size();
    ChatManager::checkAndAddUnknownContact(c.jid, c.carried, c.withPd ? std::optional(pd) : std::nullopt);
    if (!c.storedJid) {
      EXPECT_EQ(db->objects<Contact>().size(), contactsBefore);
      EXPECT_EQ(roster().getContact(kBob)->name, "Bob");
      continue;
    }
    const auto stored = roster().getContact(*c.storedJid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, c.storedName);
    EXPECT_EQ(stored->nickName, c.storedNick);
    EXPECT_EQ(stored->mobileNumber, c.storedMobile);
    EXPECT_EQ(stored->image, c.storedImage);
    EXPECT_EQ(stored->contactType, ContactType::unknown);
    EXPECT_EQ(stored->profileChatType, c.chatType);
    settle();  // the refused profile request leaves the contact stored
    EXPECT_TRUE(roster().contactExists(*c.storedJid));
  }
  QorDefaults::setEnableContactSync(false);
}

TEST_F(Unread, DisplayNames) {
  EXPECT_EQ(ChatManager::getDisplayName(kBob), "Bob");
  EXPECT_EQ(ChatManager::getDisplayName(kGroup), "Team");
  EXPECT_EQ(ChatManager::getDisplayName("zed@chat.example"), "Qor User");
  EXPECT_EQ(ChatManager::getDisplayName("zed@mix.chat.example"), "");
}

// ---------------------------------------------------------------- busy reply, messages, archive

class Messages : public qortest::HostEvents, public MessageEventsDelegate {
 public:
  void onMessageReceived(const ChatMessage& m, const std::string& chatJid) override {
    add("received " + m.messageId + " " + chatJid);
  }
  void onMessageStatusUpdated(const std::string&, const std::string&, MessageStatus) override {}
  void onMediaStatusUpdated(const ChatMessage&) override {}
  void onMediaStatusFailed(const std::string&, const std::string&, std::int64_t) override {}
  void onMediaProgressChanged(const ChatMessage&, float) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>&) override {}
  void onMessagesDeletedforEveryone(const std::vector<std::string>&) override {}
  void showOrUpdateOrCancelNotification() override {}
  void onMessagesCleared(const std::string&, const std::string&) override {}
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void onMessageTranslated(const ChatMessage&, const std::string&) override {}
  void clearAllConversationForSyncedDevice() override {}
};

class ArchiveTest : public Unread {
 protected:
  void storeRecent(const std::string& jid, bool archived, bool pinned) {
    Recent r;
    r.jid = jid;
    r.contact = jid;
    r.isArchive = archived;
    r.isPinned = pinned;
    r.pinnedTime = pinned ? 123 : 0;
    store(r);
  }
  std::optional<Recent> recent(const std::string& jid) { return db->object<Recent>(jid); }
  std::vector<std::string> archiveIQs() {
    std::vector<std::string> out;
    for (auto& s : world->stream->sentCopy())
      if (s.find("update_archive_chat") != std::string::npos) out.push_back(s);
    return out;
  }
  void connectAndLogin() {
    signIn();
    setNetwork(true);
    serverAcceptsLogin();
    ASSERT_TRUE(world->manager->isConnectedAndAuthenticated());
  }
};

TEST_F(ArchiveTest, ArchiveChatsWritesEachStoredChatInOrderAndSkipsTheOthers) {
  storeRecent(kBob, false, true);
  storeRecent(kGroup, true, false);
  ChatManager::archiveChats({kBob, "nobody@chat.example", kGroup}, true);
  for (const auto& jid : {kBob, kGroup}) {
    auto r = recent(jid);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isArchive);
    EXPECT_FALSE(r->isPinned);
    EXPECT_EQ(r->pinnedTime, 0);
  }
  EXPECT_FALSE(recent("nobody@chat.example"));
}

TEST_F(ArchiveTest, UpdateChatsArchiveStatusActsOnlyWhileAuthenticated) {
  storeRecent(kBob, true, true);
  ChatManager::updateChatsArchiveStatus({kBob}, false);
  EXPECT_TRUE(recent(kBob)->isArchive) << "offline: nothing";
  EXPECT_TRUE(archiveIQs().empty());

  connectAndLogin();
  const auto sentBefore = world->stream->sentCopy().size();
  ChatManager::updateChatsArchiveStatus({kBob, kGroup}, false);
  EXPECT_FALSE(recent(kBob)->isArchive);
  EXPECT_FALSE(recent(kBob)->isPinned);
  const auto sent = world->stream->sentCopy();
  ASSERT_EQ(sent.size(), sentBefore + 2) << "one IQ per JID";
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& iq = sent[sentBefore + i];
    EXPECT_NE(iq.find("\"update_archive_chat\""), std::string::npos) << iq;
    EXPECT_NE(iq.find("archive_status=\"0\""), std::string::npos) << iq;
    EXPECT_NE(iq.find("to_user=\"" + (i == 0 ? kBob : kGroup) + "\""), std::string::npos) << iq;
  }
  EXPECT_EQ(world->manager->pendingCallbackCount(), 0u) << "sent without waiting for an answer";
}

TEST_F(ArchiveTest, BusyReplyListener) {
  auto messages = std::make_shared<Messages>();
  chat->setMessageEventsDelegate(messages);
  storeRecent(kBob, true, false);
  connectAndLogin();
  ChatMessage sent;
  sent.messageId = "busy1";
  QorDefaults::setIsArchivedChatEnabled(true);
  ChatManager::notifyMessageReceived(sent, kBob);
  EXPECT_TRUE(recent(kBob)->isArchive) << "archive setting on: the chat stays archived";
  QorDefaults::setIsArchivedChatEnabled(false);
  ChatManager::notifyMessageReceived(std::nullopt, kBob);  // refused: the host hears nothing
  EXPECT_FALSE(recent(kBob)->isArchive);
  EXPECT_EQ(messages->events(), (std::vector<std::string>{"received busy1 " + kBob}));
  chat->setMessageEventsDelegate(nullptr);
}

TEST_F(ArchiveTest, GetMessageOfId) {
  receive(kBob, "m1", 10);
  ASSERT_TRUE(ChatManager::getMessageOfId("m1"));
  EXPECT_EQ(ChatManager::getMessageOfId("m1")->messageId, "m1");
  EXPECT_FALSE(ChatManager::getMessageOfId("missing"));
  EXPECT_FALSE(ChatManager::getMessageOfId(""));
}

}  // namespace
