// JIDs, the own XMPP identity and the resource.
#include <gtest/gtest.h>

#include "core/xmpp_identity.h"
#include "core_fixture.h"
#include "platform/vendor_id.h"
#include "quorvane/error.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"

using namespace quorvane;

namespace {

// Gives each test the same domain. The vendor flag is set through a static call, so TearDown
// clears it; otherwise the absence could carry over into later tests.
class JidTest : public qortest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    QorDefaults::setXmppDomain("chat.example.com");
  }
  void TearDown() override {
    platform::VendorIdentifier::setAbsentForTesting(false);
    CoreFixture::TearDown();
  }
};

// Turns a thrown QorError into a value, and no error into nullopt. Comparing the result with an
// expected error therefore fails both when nothing is thrown and when the error differs.
// Exceptions of other types pass through.
template <class F>
std::optional<QorError> errorOf(F&& f) {
  try {
    f();
  } catch (const QorError& e) {
    return e;
  }
  return std::nullopt;
}

const QorError kNotInitialised = QorError::unexpected(
    "ChatManager not initialised, to initialise call ChatManager.shared().initialize()", 807);

}  // namespace

TEST_F(JidTest, BuildingUserAndGroupJids) {
  EXPECT_EQ(QorUtils::getJid("Alice "), "Alice @chat.example.com");  // neither trimmed nor lowered
  EXPECT_EQ(errorOf([] { QorUtils::getJid(""); }),
            QorError::arguments_empty_or_nil("argument passed for unique id is empty", 803));
  EXPECT_EQ(QorUtils::getGroupJid("g1"), "g1@mix.chat.example.com");
  EXPECT_EQ(QorUtils::groupToJidString(), "mix.chat.example.com");

  // No user name is set yet, and this gives the same error 807 as a missing domain does further
  // down.
  EXPECT_EQ(errorOf([] { QorUtils::getMyJid(); }), kNotInitialised);
  QorDefaults::setMyXmppUsername("u42");
  EXPECT_EQ(QorUtils::getMyJid(), "u42@chat.example.com");
  // Unlike getJid, which kept the capital of "Alice ", getMyJid lowers the user name.
  QorDefaults::setMyXmppUsername("Alice42");
  EXPECT_EQ(QorUtils::getMyJid(), "alice42@chat.example.com") << "the own JID as the stream logs in";

  // Without a domain, getJid and getMyJid throw, but getGroupJid makes no such check and returns
  // the bare "g1@mix." prefix.
  QorDefaults::setXmppDomain("");
  EXPECT_EQ(errorOf([] { QorUtils::getJid("bob"); }), kNotInitialised);
  EXPECT_EQ(errorOf([] { QorUtils::getMyJid(); }), kNotInitialised);
  EXPECT_EQ(QorUtils::getGroupJid("g1"), "g1@mix.");
}

TEST_F(JidTest, TestingJids) {
  // The three tests differ in strictness. isValidJid wants an "@" and the configured domain
  // somewhere in the text, isValidGroupJid wants only "@mix", and isItGroupJid accepts just the
  // row with "@mix." in front of the configured domain.
  struct Case { std::optional<std::string> jid; bool valid; bool groupValid; bool itGroup; };
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, false, false, false},
           {"", false, false, false},
           {"bob@chat.example.com", true, false, false},
           {"bob@xchat.example.comy", true, false, false},  // containment, not a suffix
           {"chat.example.com", false, false, false},       // no "@"
           {"bob@other.org", false, false, false},
           {"g1@mix.chat.example.com", true, true, true},
           {"g1@mixchat.example.com", true, true, false},   // "@mix" without the dot
           {"g1@mix.other.org", false, true, false},
       }) {
    const std::string label = c.jid.value_or("<absent>");
    EXPECT_EQ(QorUtils::isValidJid(c.jid), c.valid) << label;
    EXPECT_EQ(QorUtils::isValidGroupJid(c.jid), c.groupValid) << label;
    EXPECT_EQ(QorUtils::isItGroupJid(c.jid), c.itGroup) << label;
  }
  QorDefaults::setXmppDomain("");
  EXPECT_FALSE(QorUtils::isValidJid("bob@chat.example.com"));  // no domain: nothing is valid
  // An empty text is contained in every text, so a containment check alone would accept "bob@"
  // here; the empty domain has to be refused first.
  EXPECT_FALSE(QorUtils::isValidJid("bob@"));
}

TEST_F(JidTest, TakingJidsApart) {
  EXPECT_EQ(QorUtils::getIdFromJid("bob@chat.example.com"), "bob");
  // The id ends at the first "@", so the second one does not extend it to "bob@x".
  EXPECT_EQ(QorUtils::getIdFromJid("bob@x@chat.example.com"), "bob");
  EXPECT_EQ(QorUtils::getJidWithoutResource("bob@chat.example.com/Mobile-1A2B3C4D"), "bob@chat.example.com");
  EXPECT_EQ(QorUtils::getJidWithoutResource("bob@chat.example.com"), "bob@chat.example.com");

  const QorError idError = QorError::arguments_empty_or_nil("Invalid Jid", 808);
  // An id is refused when it would be empty, when the domain is foreign and when there is no "@"
  // at all.
  for (const char* bad : {"@chat.example.com", "bob@other.org", "", "bob"})
    EXPECT_EQ(errorOf([&] { QorUtils::getIdFromJid(bad); }), idError) << bad;
  // The same message as above, but another error kind and code: 799 here against 808 for the id.
  // Callers can tell them apart only by these.
  const QorError resourceError = QorError::invalid_jid("Invalid Jid", 799);
  for (const char* bad : {"bob@other.org/res", "", "chat.example.com"})
    EXPECT_EQ(errorOf([&] { QorUtils::getJidWithoutResource(bad); }), resourceError) << bad;
}

TEST_F(JidTest, OwnJidIsExactMatchAndXmppJidIsTrimmedAndLowered) {
  EXPECT_FALSE(QorUtils::isMyJid(std::nullopt));
  // Comparing alone would match the empty argument with the empty stored JID, so empty input must
  // be refused separately.
  EXPECT_FALSE(QorUtils::isMyJid(""));  // also while myJid is empty
  QorDefaults::setMyJid(" \tAlice@Chat.Example.com\n");
  QorDefaults::setMyXmppResource("Mobile-ABCD1234");
  // isMyJid compares with the stored text as it is, blanks and capitals included, so the tidy
  // lower-case form does not match.
  EXPECT_TRUE(QorUtils::isMyJid(" \tAlice@Chat.Example.com\n"));
  EXPECT_FALSE(QorUtils::isMyJid("alice@chat.example.com"));
  // Trimming and lowering happen when the XMPP JID is built. They touch the bare part only; the
  // resource keeps its capitals.
  XmppJid jid = getMyXmppJid();
  EXPECT_EQ(jid.bare, "alice@chat.example.com");
  EXPECT_EQ(jid.resource, "Mobile-ABCD1234");
  EXPECT_EQ(jid.full(), "alice@chat.example.com/Mobile-ABCD1234");

  // The no-break space and the line separator take several bytes in UTF-8, and the capital is
  // outside ASCII, so byte-wise trimming and lowering would leave all three in place.
  QorDefaults::setMyJid("\u00a0\u00c9LODIE@chat.example.com\u2028");  // Unicode blanks and case
  EXPECT_EQ(getMyXmppJid().bare, "\u00e9lodie@chat.example.com");
}

TEST_F(JidTest, ResourceIsMadeOnceFromTheVendorIdentifier) {
  auto vendor = platform::VendorIdentifier::identifierForVendor();
  ASSERT_TRUE(vendor);
  // Dashes go first and the cut to 8 comes after: an identifier starting "1A2B-3C4D-5E" would give
  // "1A2B3C4D", whereas cutting first would leave only 7 characters.
  std::string expected;
  for (char c : *vendor)
    if (c != '-') expected.push_back(c);
  expected = expected.substr(0, 8);
  EXPECT_EQ(QorUtils::getDeviceID(), expected);
  EXPECT_EQ(QorDefaults::myXmppResource(), "");  // getDeviceID stores nothing

  generateXmppResource();
  EXPECT_EQ(QorDefaults::myXmppResource(), "Mobile-" + expected);
  // A resource already stored survives a second call, so the identity under which the client
  // connects stays stable; only an empty setting is filled.
  QorDefaults::setMyXmppResource("Mobile-KEEPME00");
  generateXmppResource();
  EXPECT_EQ(QorDefaults::myXmppResource(), "Mobile-KEEPME00");
}

TEST_F(JidTest, WithoutVendorIdentifierTheResourceIsRandom) {
  platform::VendorIdentifier::setAbsentForTesting(true);
  std::string a = QorUtils::getDeviceID();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  // The stored resource is not compared with the id drawn above, since both are random; only its
  // shape is checked.
  generateXmppResource();
  std::string resource = QorDefaults::myXmppResource();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(resource.rfind("Mobile-", 0), 0u);
  // 7 characters of "Mobile-" plus 8 of the device id.
  EXPECT_EQ(resource.size(), 15u);
}
