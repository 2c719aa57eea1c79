// ChatManager as the translation manager's delegate: a translation is stored on its message and
// the host hears of it later on the main queue; an invalid JID or an unknown message changes
// nothing and tells nothing.
#include "chat_fixture.h"
#include "quorvane/qor_translation_manager.h"
#include "support/message_events_recorder.h"

namespace {
using namespace quorvane;
using qortest::ChatTest;

const std::string kBob = "bob@chat.example";

class Translation : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    signIn();
    storeContact(kBob, "Bob", "");
    storeReceivedText(kBob, "m1", "hello");
    chat->setMessageEventsDelegate(events);
  }
  void TearDown() override {
    chat->setMessageEventsDelegate(nullptr);
    ChatTest::TearDown();
  }
  std::optional<Message> row(const std::string& id) { return db->object<Message>(id); }

  std::shared_ptr<qortest::MessageEventsRecorder> events = std::make_shared<qortest::MessageEventsRecorder>();
};

TEST_F(Translation, TheSharedObjectIsTheTranslationDelegate) {
  const auto delegate = QorTranslationManager::shared().delegate();
  EXPECT_EQ(delegate.get(), static_cast<QorTranslationManagerDelegate*>(&ChatManager::shared()));
}

TEST_F(Translation, StoredOnTheMessageAndToldAfterTheCurrentWork) {
  chat->updateTranslateMessage(kBob, "m1", "bonjour");
  // Stored at once, told only once the main queue runs.
  ASSERT_TRUE(row("m1"));
  EXPECT_TRUE(row("m1")->isTranslated);
  EXPECT_EQ(row("m1")->textTranslationMessage, "bonjour");
  EXPECT_EQ(row("m1")->textContent, "hello");
  EXPECT_TRUE(events->lines().empty());
  settle();
  const auto told = events->events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].line, "translated m1 " + kBob + " bonjour");
  EXPECT_TRUE(told[0].onMain);

  // A later translation replaces the text.
  chat->updateTranslateMessage(kBob, "m1", "salut");
  settle();
  EXPECT_EQ(row("m1")->textTranslationMessage, "salut");
  EXPECT_EQ(events->lines().back(), "translated m1 " + kBob + " salut");
}

TEST_F(Translation, InvalidJidOrUnknownMessageChangesAndTellsNothing) {
  struct Case {
    std::string jid, id;
  } cases[] = {{"", "m1"}, {"bob", "m1"}, {"bob@other.example", "m1"}, {kBob, "nope"}, {kBob, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid + " / " + c.id);
    chat->updateTranslateMessage(c.jid, c.id, "bonjour");
    settle();
    EXPECT_FALSE(row("m1")->isTranslated);
    EXPECT_EQ(row("m1")->textTranslationMessage, "");
    EXPECT_FALSE(row("nope"));
  }
  EXPECT_TRUE(events->lines().empty());
}

TEST_F(Translation, WithoutAHostDelegateTheTranslationIsStillStored) {
  chat->setMessageEventsDelegate(nullptr);
  chat->updateTranslateMessage(kBob, "m1", "bonjour");
  settle();
  EXPECT_EQ(row("m1")->textTranslationMessage, "bonjour");
  EXPECT_TRUE(events->lines().empty());
}

}  // namespace
