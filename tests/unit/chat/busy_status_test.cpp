// Busy mode: the switch, the five default texts seeded once, the one active text and what
// trimming keeps.
#include "chat_fixture.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using qortest::ChatTest;

class BusyStatusTest : public ChatTest {
 protected:
  // Each text as "<text>" or "<text>*" when active, in list order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& s : chat->getBusyStatusList()) out.push_back(s.status.value_or("?") + (s.isCurrentStatus ? "*" : ""));
    return out;
  }
  std::size_t rows() { return db->objects<UserBusyStatus>().size(); }
  std::string idOf(const std::string& text) {
    for (const auto& s : chat->getBusyStatusList())
      if (s.status == text) return s.id.value_or("");
    return "";
  }
  const std::vector<std::string> kDefaults = {"I am busy*", "In meeting", "Sleeping",
                                              "Please call me if anything important", "Driving car. Text you later"};
};

TEST_F(BusyStatusTest, TheDefaultsAreSeededOnceWithIAmBusyCurrent) {
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(texts(), kDefaults);
  const auto first = chat->getBusyStatusList();
  EXPECT_EQ(chat->getBusyStatusList(), first);  // same ids, nothing added
  EXPECT_EQ(rows(), 5u);
  EXPECT_EQ(chat->getMyBusyStatus(), BusyStatus("I am busy", false));
}

TEST_F(BusyStatusTest, SettingATextLeavesExactlyOneActive) {
  struct Case {
    const char* given;
    std::vector<std::string> after;
    std::string current;
  };
  const std::vector<Case> cases = {
      // blanks and tabs go at both ends: the stored text becomes the active one
      {" \t In meeting\t  ",
       {"I am busy", "In meeting*", "Sleeping", "Please call me if anything important", "Driving car. Text you later"},
       "In meeting"},
      // a line break is part of the text: a new row
      {"\nSleeping",
       {"I am busy", "In meeting", "Sleeping", "Please call me if anything important", "Driving car. Text you later",
        "\nSleeping*"},
       "\nSleeping"},
      // a new text is added active, the previously active one is not
      {"At the gym",
       {"I am busy", "In meeting", "Sleeping", "Please call me if anything important", "Driving car. Text you later",
        "At the gym*"},
       "At the gym"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    db->writeData([&] { db->removeAll<UserBusyStatus>(); });
    ASSERT_EQ(texts(), kDefaults);
    chat->setMyBusyStatus(c.given);
    EXPECT_EQ(texts(), c.after);
    EXPECT_EQ(chat->getMyBusyStatus().status, c.current);
    EXPECT_FALSE(chat->getMyBusyStatus().id.has_value());
  }
}

TEST_F(BusyStatusTest, DeletingTheActiveTextLeavesNoneAndAnUnknownIdChangesNothing) {
  texts();
  chat->deleteBusyStatus("ffffffffffffffffffffffff");
  EXPECT_EQ(texts(), kDefaults);
  chat->deleteBusyStatus(idOf("I am busy"));
  EXPECT_EQ(rows(), 4u);
  EXPECT_EQ(chat->getMyBusyStatus(), BusyStatus("", false));
}

TEST_F(BusyStatusTest, TheSwitchIsWrittenAndSeedsTheTexts) {
  QorDefaults::setIsUserBusyStatusEnabled(false);
  chat->enableDisableBusyStatus(true);
  EXPECT_TRUE(chat->isBusyStatusEnabled());
  EXPECT_TRUE(QorDefaults::isUserBusyStatusEnabled());
  EXPECT_FALSE(QorDefaults::isBusyStatusEnabled());  // the send-blocking setting is another one
  EXPECT_EQ(rows(), 5u);
  chat->setMyBusyStatus("Lunch");
  chat->enableDisableBusyStatus(false);
  EXPECT_FALSE(chat->isBusyStatusEnabled());
  EXPECT_EQ(rows(), 6u);  // the texts stay
  EXPECT_EQ(chat->getMyBusyStatus().status, "Lunch");
}

}  // namespace
