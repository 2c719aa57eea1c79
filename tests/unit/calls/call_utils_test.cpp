// The stored call configuration (CallDefaults over the settings store) and QorCallUtils: the
// enciphered application-group store on the real settings suites, with `openssl enc` as an
// independent reader of the stored form; call timestamps under a fake clock; random letters.
#include <gtest/gtest.h>

#include <fstream>
#include <locale>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "support/test_support.h"

using namespace quorvane;
using platform::Clock;
using platform::SettingsSuite;

namespace {

const std::string kGroup = "group.com.example.calls";
// Sixteen characters used as the sixteen raw bytes of the AES-CBC initialisation vector, not as
// hex digits: opensslDecipher hex-encodes the text before it passes it to -iv.
const std::string kIV = "7be3a94d01f8c62e";

class CallUtilsTest : public ::testing::Test {
 protected:
  // The device root moves under tmp before anything is configured, so whatever the later calls
  // store belongs to this test's own directory. The group identifier and the IV must be set before
  // a test touches the application-group store, which consults both when a value is read or
  // written.
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    QorConstants::setSuiteName("");
    QorDefaults::setAppGroupContainerID(kGroup);
    QorDefaults::setIV(kIV);
  }
  // The clock, the shared instance and the device root are process-wide, so they are put back here
  // or they would leak into the next test. tmp is a member and is destroyed after TearDown, when
  // the root no longer points into it.
  void TearDown() override {
    Clock::setFake(std::nullopt);
    QorCallUtils::setSharedInstance(nullptr);
    platform::Locations::setDeviceRoot({});
  }
  std::shared_ptr<SettingsSuite> group() { return SettingsSuite::forAppGroup(kGroup); }
  // The stored bytes under the key, or nothing when the key holds no data.
  std::optional<Bytes> stored(const std::string& key) {
    // An absent key and a value of another type both give nothing, so a test that must tell them
    // apart asks the suite's object() directly.
    const auto v = group()->object(key);
    if (!v || !std::holds_alternative<Bytes>(*v)) return std::nullopt;
    return std::get<Bytes>(*v);
  }
  // The stored bytes deciphered by `openssl enc` with the key derived from the key name and the IV.
  std::pair<int, std::string> opensslDecipher(const std::string& key, const Bytes& data, const std::string& iv) {
    const auto file = tmp / "stored.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    // The AES-256 key is the SHA-256 of the key name, 32 bytes, so the same value under two names
    // is stored differently. openssl removes the block padding itself; the exit code comes back
    // with the text, so a failed decipherment shows in the first member of the pair.
    return qortest::run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", qortest::hex(*QorEncryption::sha256(key)),
                         "-iv", qortest::hex(iv), "-in", file.string()});
  }
  // The reference is good just as long as the shared instance is not replaced; after
  // setSharedInstance a test must ask again.
  QorCallUtils& utils() { return *QorCallUtils::sharedInstance(); }

  qortest::TempDir tmp;
};

// ---- CallDefaults ------------------------------------------------------------------------------

TEST_F(CallUtilsTest, CallDefaultsReadTheirKeysInTheSettingsStore) {
  struct Row {
    std::string key;
    std::function<std::string()> read;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Row> rows = {
      {"pingTime", CallDefaults::pingTime, CallDefaults::setPingTime},
      {"timeDifference", CallDefaults::timeDifference, CallDefaults::setTimeDifference},
      {"my_id", CallDefaults::myId, CallDefaults::setMyId},
      {"roomId", CallDefaults::roomId, CallDefaults::setRoomId},
      {"signal_url", CallDefaults::signalUrl, CallDefaults::setSignalUrl},
      {"vevor_url", CallDefaults::vevorUrl, CallDefaults::setVevorUrl},
      {"base_url", CallDefaults::baseUrl, CallDefaults::setBaseUrl},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(r.read(), "");
    r.write("value of " + r.key);
    EXPECT_EQ(r.read(), "value of " + r.key);
    // Stored by the settings store under the key itself (the store's own form: JSON, enciphered).
    EXPECT_EQ(SDKDefaults<std::string>({r.key, ""}).value(), "value of " + r.key);
  }
  EXPECT_FALSE(CallDefaults::isDBMigrationDone());
  CallDefaults::setIsDBMigrationDone(true);
  EXPECT_TRUE(SDKDefaults<bool>({"call_db_migration", false}).value());

  // Clearing leaves at least the own id and the migration flag in place: both still answer what
  // was written above.
  CallDefaults::clearAlCallDefaults();
  EXPECT_EQ(CallDefaults::myId(), "value of my_id");
  EXPECT_TRUE(CallDefaults::isDBMigrationDone());
}

TEST_F(CallUtilsTest, CallDefaultsShareTheirThreeValuesWithQorDefaults) {
  CallDefaults::setTimeDifference("1000");
  EXPECT_EQ(QorDefaults::timeDifference(), "1000");
  // Written from the QorDefaults side and read through CallDefaults, the reverse of the other two
  // values, so the sharing is seen in both directions.
  QorDefaults::setPingTime("12");
  EXPECT_EQ(CallDefaults::pingTime(), "12");
  CallDefaults::setRoomId("abc-defg-hij");
  EXPECT_EQ(QorDefaults::roomId(), "abc-defg-hij");
}

// ---- the application-group store ---------------------------------------------------------------

TEST_F(CallUtilsTest, StoreKeepsEncipheredDataThatOpensslDeciphers) {
  EXPECT_EQ(utils().getConfigUserDefault("token"), std::nullopt);
  utils().setConfigUserDefaults("abc", "token");
  EXPECT_EQ(utils().getConfigUserDefault("token"), "abc");

  const auto data = stored("token");
  ASSERT_TRUE(data) << "the suite holds data, not text, under the key name itself";
  // Three bytes are padded with thirteen more to one AES block of 16. An IV or a header stored in
  // front of the ciphertext would make the data longer.
  EXPECT_EQ(data->size(), 16u);
  EXPECT_EQ(opensslDecipher("token", *data, kIV), (std::pair<int, std::string>{0, "abc"}));

  // A longer, non-ASCII value, read back through the suite again by a second process's view.
  const std::string value = "eyJhbGciOi.ünïcödé.token-" + std::string(200, 't');
  utils().setConfigUserDefaults(value, "authToken");
  EXPECT_EQ(opensslDecipher("authToken", *stored("authToken"), kIV), (std::pair<int, std::string>{0, value}));
  EXPECT_EQ(utils().getConfigUserDefault("authToken"), value);
}

TEST_F(CallUtilsTest, PlainTextIsAnsweredAndThenStoredEnciphered) {
  ASSERT_TRUE(group()->set("existingOSVersion", std::string("17.2")));
  EXPECT_EQ(utils().getConfigUserDefault("existingOSVersion"), "17.2");
  // Reading the plain text has rewritten the entry: stored() answers data alone, so a value here
  // means the text is gone from the suite. The next read therefore takes the deciphering path.
  const auto data = stored("existingOSVersion");
  ASSERT_TRUE(data);
  EXPECT_EQ(opensslDecipher("existingOSVersion", *data, kIV).second, "17.2");
  EXPECT_EQ(utils().getConfigUserDefault("existingOSVersion"), "17.2");
}

TEST_F(CallUtilsTest, WhatCannotBeReadAnswersNothingAndStays) {
  struct Case {
    const char* name;
    platform::SettingsValue value;
  };
  // Built for the key name "k" with the fixture's IV, as the store does it, so the row with
  // non-UTF-8 bytes deciphers correctly and is refused for its content. That row uses crypt()
  // because it takes raw bytes.
  const auto cipher = *QorEncryption::make(*QorEncryption::sha256("k"), kIV);
  const std::vector<Case> cases = {
      {"a number", std::int64_t{5}},
      {"a Boolean", true},
      {"data that is not whole blocks", Bytes{1, 2, 3}},
      {"data under another key's cipher", *QorEncryption::make(*QorEncryption::sha256("other"), kIV)->encrypt("x")},
      {"bytes that are not UTF-8", *cipher.crypt(Bytes{0xff, 0xfe, 0x41}, QorEncryption::kEncrypt)},
      {"empty data", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(group()->set("k", c.value));
    EXPECT_EQ(utils().getConfigUserDefault("k"), std::nullopt);
    EXPECT_EQ(group()->object("k"), c.value);
  }
}

TEST_F(CallUtilsTest, AnotherApplicationGroupReadsNothing) {
  utils().setConfigUserDefaults("abc", "token");
  // The group is looked up at each call, not fixed when the instance was made: the same instance
  // sees another suite, then none for the empty identifier, and the first value again once kGroup
  // is back.
  QorDefaults::setAppGroupContainerID("group.com.example.other");
  EXPECT_EQ(utils().getConfigUserDefault("token"), std::nullopt);
  QorDefaults::setAppGroupContainerID("");
  EXPECT_EQ(utils().getConfigUserDefault("token"), std::nullopt);
  utils().setConfigUserDefaults("dropped", "token");  // no suite: nothing stored anywhere
  QorDefaults::setAppGroupContainerID(kGroup);
  EXPECT_EQ(utils().getConfigUserDefault("token"), "abc");
}

TEST_F(CallUtilsTest, ARefusedIVStoresNothingAndKeepsTheEarlierValue) {
  utils().setConfigUserDefaults("first", "token");
  const auto before = stored("token");
  // Too short, empty, and with 17 characters one over the 16 bytes of an AES block. Without a
  // cipher the write is dropped: the old ciphertext stays byte for byte, and a key that held
  // nothing still holds nothing.
  for (const std::string iv : {"short", "", "0123456789abcdefX"}) {
    SCOPED_TRACE(iv);
    QorDefaults::setIV(iv);
    utils().setConfigUserDefaults("second", "token");
    EXPECT_EQ(stored("token"), before);
    EXPECT_EQ(utils().getConfigUserDefault("token"), std::nullopt) << "no cipher: nothing read in the clear";
    utils().setConfigUserDefaults("new", "updatedTokenVOIP");
    EXPECT_FALSE(group()->object("updatedTokenVOIP"));
  }
  QorDefaults::setIV(kIV);
  EXPECT_EQ(utils().getConfigUserDefault("token"), "first");
}

TEST_F(CallUtilsTest, AChangeByTheOtherProcessIsReadAtOnce) {
  utils().setConfigUserDefaults("one", "token");
  EXPECT_EQ(utils().getConfigUserDefault("token"), "one");
  // The notification extension writes through its own suite object.
  const auto cipher = *QorEncryption::make(*QorEncryption::sha256("token"), kIV);
  // The value goes straight into the suite, past utils(), so a copy cached by the earlier read
  // would still answer "one" below.
  ASSERT_TRUE(SettingsSuite::forAppGroup(kGroup)->set("token", *cipher.encrypt("two")));
  EXPECT_EQ(utils().getConfigUserDefault("token"), "two");
  ASSERT_TRUE(group()->remove("token"));
  EXPECT_EQ(utils().getConfigUserDefault("token"), std::nullopt);
}

TEST_F(CallUtilsTest, SharedInstanceIsReplaceable) {
  struct Recording : QorCallUtils {
    std::vector<std::string> keys;
    std::optional<std::string> getConfigUserDefault(const std::string& key) override {
      keys.push_back(key);
      return "fixed";
    }
  };
  const auto first = QorCallUtils::sharedInstance();
  EXPECT_EQ(QorCallUtils::sharedInstance(), first);
  auto recording = std::make_shared<Recording>();
  QorCallUtils::setSharedInstance(recording);
  EXPECT_EQ(QorCallUtils::sharedInstance()->getConfigUserDefault("kCallKitCall"), "fixed");
  EXPECT_EQ(recording->keys, std::vector<std::string>{"kCallKitCall"});
  QorCallUtils::setSharedInstance(nullptr);
  EXPECT_NE(QorCallUtils::sharedInstance(), nullptr);
  // The exact texts matter, since a name is both the suite key and the source of the cipher key:
  // under a changed name an entry stored earlier is not found.
  EXPECT_STREQ(QorCallUtils::klExistingTokenAPNS, "existingTokenAPNS");
  EXPECT_STREQ(QorCallUtils::klExistingTokenVOIP, "existingTokenVOIP");
}

// ---- timestamps and random letters ------------------------------------------------------------

Clock::SystemTime at(std::int64_t micros) { return Clock::SystemTime(std::chrono::microseconds(micros)); }

TEST_F(CallUtilsTest, TimestampIsWholeMillisecondsInMicrosecondsCorrectedByTheDifference) {
  // The time is cut to whole milliseconds, then the difference in microseconds is subtracted:
  // 1700000000123456 becomes 1700000000123000, and with 1000 it becomes 1700000000122000. A
  // difference that is not wholly a number counts as zero, so "12abc" is not read as 12. In the
  // last row the difference exceeds the time and the expected text is their sum, 1700000000123000
  // + 1800000000000000.
  struct Case {
    const char* name;
    std::int64_t nowMicros;
    std::string difference;
    std::string want;
  };
  // 2023-11-14 22:13:20.123456 UTC and times just after noon and just before midnight.
  const std::vector<Case> cases = {
      {"no difference", 1700000000123456, "", "1700000000123000"},
      {"difference 1000", 1700000000123456, "1000", "1700000000122000"},
      {"difference -1000 moves forward", 1700000000123456, "-1000", "1700000000124000"},
      {"difference 1000.0", 1700000000123456, "1000.0", "1700000000122000"},
      {"not a number", 1700000000123456, "12abc", "1700000000123000"},
      {"blank", 1700000000123456, " 1000", "1700000000123000"},
      {"just after noon UTC", 1700049600000999, "", "1700049600000000"},
      {"just before midnight UTC", 1700092799999999, "", "1700092799999000"},
      {"difference larger than the time", 1700000000123456, "1800000000000000", "3500000000123000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::setFake(at(c.nowMicros));
    QorDefaults::setTimeDifference(c.difference);
    const auto text = QorCallUtils::generateTimestamp();
    EXPECT_EQ(text, c.want);
  }
}

TEST_F(CallUtilsTest, TimestampIsTheSameTextUnderAnotherGlobalLocale) {
  // A locale that groups thousands and writes a decimal comma.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  Clock::setFake(at(1700000000123456));
  const auto inC = QorCallUtils::generateTimestamp();
  // The locale owns the new facet and deletes it. Text formatted through this locale would read
  // 1.700.000.000.123.000. The previous locale is restored before the checks, so no later test
  // inherits this one.
  const auto previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  const auto inOther = QorCallUtils::generateTimestamp();
  std::locale::global(previous);
  EXPECT_EQ(inC, "1700000000123000");
  EXPECT_EQ(inOther, inC);
  EXPECT_EQ(inC.size(), 16u);
}

TEST_F(CallUtilsTest, RandomStringIsUpperCaseLettersOfTheLength) {
  for (std::int64_t length : {0, 3, 4, 12, 100}) {
    const auto s = QorCallUtils::randomString(length);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(length));
    for (const char c : s) EXPECT_TRUE(c >= 'A' && c <= 'Z') << s;
  }
  // A negative length gives an empty text, like zero. The check after it compares two random draws
  // out of 26^12, about 9.5e16 texts, so an accidental match is not a practical concern.
  EXPECT_EQ(QorCallUtils::randomString(-1), "");
  EXPECT_NE(QorCallUtils::randomString(12), QorCallUtils::randomString(12));
}

}  // namespace
