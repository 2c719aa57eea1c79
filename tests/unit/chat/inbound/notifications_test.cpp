// The notifications the library builds itself for pushed messages, as the host's presenter
// receives them: title, body, thread, badge, sound and user info.
#include "inbound_fixture.h"
#include "quorvane/host.h"

namespace qortest {
namespace {

using quorvane::ChatManager;
using quorvane::ChatType;
using quorvane::MessageType;
using quorvane::QorDefaults;
using quorvane::QorLocalNotification;

// Passes hand-made messages straight to showLocalNotification, with no stanza involved, and
// inspects what the library gives the host's presenter. The fixture's presenter callback appends
// each notification to a list under a lock, and take() returns and empties that list. The table
// compares title and body for one message per row; the single tests vary settings between calls
// and compare the remaining fields or the absence of a notification. The stored contacts and
// recent entries supply names and unread counts.
class PushNotifications : public InboundEventsTest {
 protected:
  // The callback holds a pointer to this fixture, so TearDown has to remove it before the object
  // is destroyed.
  void SetUp() override {
    InboundEventsTest::SetUp();
    quorvane::QorHost::setLocalNotificationPresenter([this](const QorLocalNotification& n) {
      std::lock_guard lock(mutex);
      posted.push_back(n);
    });
    // The starting point for the badge check: 4 already on the icon plus the new message gives the
    // expected 5.
    quorvane::QorHost::setApplicationBadgeNumber(4);
    QorDefaults::setHideNotificationContent(false);
    QorDefaults::setVibrationEnable(false);
    QorDefaults::setAppName("Chatty");
    // Lets the mention of carol resolve to a name in the table.
    storeContact(kCarol, "Carol", "");
  }
  void TearDown() override {
    quorvane::QorHost::setLocalNotificationPresenter(nullptr);
    InboundEventsTest::TearDown();
  }

 public:
  // Static and public because the table's lambdas call it without a fixture object. An empty group
  // gives a one-to-one message in Bob's chat; otherwise the chat is the group and Bob is still the
  // sender. Nothing is stored.
  static quorvane::ChatMessage received(const std::string& id, const std::string& text,
                                        MessageType kind = MessageType::text, const std::string& group = "") {
    quorvane::ChatMessage m;
    m.messageId = id;
    m.chatUserJid = group.empty() ? kBob : group;
    m.senderUserJid = kBob;
    m.isMessageSentByMe = false;
    m.messageType = kind;
    m.messageTextContent = text;
    m.messageChatType = group.empty() ? ChatType::singleChat : ChatType::groupChat;
    return m;
  }

 protected:
  std::vector<QorLocalNotification> take() {
    std::lock_guard lock(mutex);
    return std::exchange(posted, {});
  }
  std::mutex mutex;
  std::vector<QorLocalNotification> posted;
};

// The message is a function and not a value, so it is built when the test runs and not when the
// table is set up.
struct BodyCase {
  std::string name;
  std::function<quorvane::ChatMessage()> message;
  std::string group;
  std::string title;
  std::string body;
};

class PushNotificationTable : public PushNotifications, public ::testing::WithParamInterface<BodyCase> {};

// The list is read directly after the call, so the presenter must have been called by the time
// showLocalNotification returns.
TEST_P(PushNotificationTable, TitleAndBody) {
  const auto& c = GetParam();
  chat->showLocalNotification(c.message(), c.group, true);
  const auto posted = take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title, c.title);
  EXPECT_EQ(posted[0].body, c.body);
}

// Cutting is tested with 120 characters: ordinary text and group events end at 96, while a
// one-to-one event keeps all 120. A group without a contact falls back to a fixed name whose
// trailing space belongs to the expected title.
INSTANTIATE_TEST_SUITE_P(
    Inbound, PushNotificationTable,
    ::testing::Values(
        BodyCase{"text", [] { return PushNotifications::received("m1", "hi there"); }, "", "Bob", "hi there"},
        BodyCase{"longTextCutAt96", [] { return PushNotifications::received("m1", std::string(120, 'a')); }, "", "Bob",
                 std::string(96, 'a')},
        BodyCase{"oneToOneEventTextWhole",
                 [] { return PushNotifications::received("m1", std::string(120, 'e'), MessageType::notification); },
                 "", "Bob", std::string(120, 'e')},
        BodyCase{"groupEventTextCut",
                 [] { return PushNotifications::received("m1", std::string(120, 'e'), MessageType::notification, kTeam); },
                 kTeam, "Bob @ Team", std::string(96, 'e')},
        BodyCase{"imageWithoutCaption",
                 [] {
                   auto m = PushNotifications::received("m1", "", MessageType::image);
                   m.mediaChatMessage = std::make_shared<quorvane::MediaChatMessage>();
                   // The caption is only in the media part and the message text is empty; the body
                   // is then the word for the kind.
                   m.mediaChatMessage->mediaCaptionText = "sunset";
                   return m;
                 },
                 "", "Bob", "Image"},
        BodyCase{"documentWord", [] { return PushNotifications::received("m1", "", MessageType::document); }, "", "Bob",
                 "File"},
        BodyCase{"recalled",
                 [] {
                   auto m = PushNotifications::received("m1", "secret");
                   // The original text is still in the message, so the row also shows that a
                   // recalled text does not reach the notification.
                   m.isMessageRecalled = true;
                   return m;
                 },
                 "", "Bob", "This message was deleted"},
        BodyCase{"groupWithoutContact",
                 [] { return PushNotifications::received("m1", "yo", MessageType::text, "ghost@mix.chat.example"); },
                 "ghost@mix.chat.example", "Bob @ Qor Group ", "yo"},
        BodyCase{"unknownSender",
                 [] {
                   auto m = PushNotifications::received("m1", "who?");
                   // Chat and sender both change, as no contact may be found through either of
                   // them; the title then uses the fallback name.
                   m.chatUserJid = m.senderUserJid = "stranger@chat.example";
                   return m;
                 },
                 "", "Qor User", "who?"},
        BodyCase{"mentionsInOrderUnknownSkipped",
                 [] {
                   auto m = PushNotifications::received("m1", "@[?] @[?] and @[?]", MessageType::text, kTeam);
                   // The unknown id uses up no placeholder: carol fills the first, bob the second,
                   // and the third stays as written because no id is left.
                   m.mentionedUsersIds = {"carol", "nobody", "bob"};
                   return m;
                 },
                 kTeam, "Bob @ Team", "Carol Bob and @[?]"}),
    [](const auto& info) { return info.param.name; });

// Vibration decides the sound field: it is empty while vibration is off, and names a silent sound
// file once it is on. The thread is the chat, so a group message is filed under the group and not
// under its sender.
TEST_F(PushNotifications, ThreadBadgeSoundAndUserInfo) {
  chat->showLocalNotification(received("m1", "hi"), "", true);
  QorDefaults::setVibrationEnable(true);
  chat->showLocalNotification(received("g1", "hi", MessageType::text, kTeam), kTeam, true);
  const auto posted = take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].identifier, "m1");
  EXPECT_EQ(posted[0].threadIdentifier, kBob);
  EXPECT_EQ(posted[0].badge, 5);
  EXPECT_FALSE(posted[0].sound);
  EXPECT_EQ(posted[0].userInfo, (std::map<std::string, std::string>{{"message_id", "m1"}}));
  EXPECT_EQ(posted[1].threadIdentifier, kTeam);
  EXPECT_EQ(posted[1].sound, std::optional<std::string>("1-second-of-silence.mp3"));
}

// The title adds up the unread counts, 2 and 3 giving 5, and names the number of chats only when
// there is more than one. A count of one takes the singular.
TEST_F(PushNotifications, HiddenContentSummarisesTheUnreadCounts) {
  struct Row {
    std::vector<std::pair<std::string, std::int64_t>> unread;
    std::string title;
  };
  for (const auto& r : std::vector<Row>{{{{kBob, 3}}, "Chatty (3 messages)"},
                                        {{{kBob, 1}}, "Chatty (1 message)"},
                                        {{{kBob, 2}, {kTeam, 3}}, "Chatty (5 messages from 2 chats)"}}) {
    SCOPED_TRACE(r.title);
    // The previous row's entries would otherwise be added to this row's total.
    db->writeData([&] { db->removeAll<quorvane::Recent>(); });
    for (const auto& [jid, count] : r.unread) storeRecent(jid, count);
    QorDefaults::setHideNotificationContent(true);
    chat->showLocalNotification(received("m1", "private"), "", true);
    const auto posted = take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, r.title);
    // Neither the message text nor the sender's name appears when content is hidden.
    EXPECT_EQ(posted[0].body, "New Message");
  }
}

// The identifier is the message id, so a recall produces a second notification that a host can
// match to the first.
TEST_F(PushNotifications, RecallPostsAgainUnderTheSameIdentifier) {
  auto m = received("m1", "oops");
  chat->showLocalNotification(m, "", true);
  m.isMessageRecalled = true;
  chat->showLocalNotification(m, "", true);
  const auto posted = take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].identifier, posted[0].identifier);
  EXPECT_EQ(posted[1].body, "This message was deleted");
}

// Each call is stopped by a different condition: an own message, pop-ups switched off, then local
// notifications disabled. Each condition is lifted before the next, so none hides another.
TEST_F(PushNotifications, GateAppliesAndNothingWithoutPresenterOrWhenDisabled) {
  auto own = received("m1", "mine");
  own.isMessageSentByMe = true;
  chat->showLocalNotification(own, "", true);
  QorDefaults::setNotificationPopUPEnable(false);
  chat->showLocalNotification(received("m2", "off"), "", true);
  QorDefaults::setNotificationPopUPEnable(true);
  {
    // The flag is global to the process. The destructor switches it on again at the end of the
    // block, however the block is left.
    struct Restore {
      ~Restore() { quorvane::QorConstants::setIsLoaclNotificationEnabled(true); }
    } restore;
    quorvane::QorConstants::setIsLoaclNotificationEnabled(false);
    chat->showLocalNotification(received("m3", "disabled"), "", true);
  }
  EXPECT_TRUE(take().empty());
  quorvane::QorHost::setLocalNotificationPresenter(nullptr);
  chat->showLocalNotification(received("m4", "nobody listens"), "", true);  // logged and dropped
  EXPECT_TRUE(take().empty());
  // The stream path asks the host's delegate instead, never the presenter.
  EXPECT_TRUE(notifications->lines().empty());
}

}  // namespace
}  // namespace qortest
