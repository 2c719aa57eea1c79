// CallControl: each of the eleven messages as the signalling client is given it (sender, type,
// payload with its exact keys and JSON types, room) and the line each writes to the call log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "calls/signalling/call_control.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "core/log_writer.h"
#include "platform/locations.h"
#include "quorvane/call_manager.h"
#include "support/test_support.h"

using namespace quorvane;
using Json = nlohmann::json;

namespace {

// Every test drives the real CallControl and looks at its two outputs: the message handed to the
// signalling client, caught by a hook and appended to `sent`, and the call log, read back from
// disk. SetUp installs the hook and a temporary device root, TearDown takes both away, and each
// test in between sends through `control` and then compares.
class CallControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    // The hook captures `this`, so it must not outlive the fixture object; TearDown replaces it
    // with nullptr for that reason.
    CallControl::setSentMessageHookForTesting(
        [this](const CallControl::SentMessage& m) { sent.push_back(m); });
  }
  // The hook, the own JID and the device root are process-wide state, so each is put back here; a
  // JID left in the shared CallManager would otherwise show up in a later test's payload.
  void TearDown() override {
    CallControl::setSentMessageHookForTesting(nullptr);
    CallManager::shared().setOwnJID(std::nullopt);
    platform::Locations::setDeviceRoot({});
  }
  // The texts of the call log's lines (after the date and the three blanks).
  std::vector<std::string> logLines() {
    // A log file that does not exist yet simply fails to open, getline then stops at once and the
    // result is empty, so counting lines before the first message is fine.
    std::ifstream in(LogWriter::fileURL());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // Only the first run of three blanks is cut. With "D   text" the blanks start at index 1,
      // and substr(4) leaves "text"; later blanks inside the text survive. A line without the
      // separator is kept whole, so it shows up in a failed comparison instead of vanishing.
      const auto at = line.find("   ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return out;
  }

  qortest::TempDir tmp;
  std::vector<CallControl::SentMessage> sent;
  CallControl control;
};

TEST_F(CallControlTest, EachMessageAsSentAndLogged) {
  struct Case {
    const char* name;
    std::function<void(const CallControl&)> send;
    SignalMessageType type;
    Json payload;
    // An empty optional is a demand of its own: the message must leave the log unchanged.
    std::optional<std::string> logLine;
  };
  const std::string room = "abc-defg-hij";
  const std::string jid = "alice@chat.example";
  // JSON objects compare equal whatever the order of their keys, but a missing key, an extra key
  // or a value of another JSON type makes them differ, so these builders state the payload
  // exactly.
  const auto withCall = [&](const char* callType) {
    return Json{{"callType", callType}, {"userJid", jid}, {"callerDevice", "ios"}};
  };
  const std::vector<Case> cases = {
      {"attended", [&](auto& c) { c.sendCallAttendedMessage("sock1", "video", room, jid); },
       SignalMessageType::ATTENDED, withCall("video"),
       "CallControl Send Call Attended Message roomID : abc-defg-hij, userjid : alice@chat.example"},
      {"ended", [&](auto& c) { c.sendCallEndMessage("sock1", "audio", room, jid); }, SignalMessageType::ENDED,
       withCall("audio"), "CallControl Send Call End Message roomID : abc-defg-hij, userjid : alice@chat.example"},
      {"received: the end message's line", [&](auto& c) { c.sendCallReceivedMessage("sock1", "audio", room, jid); },
       SignalMessageType::RECEIVED, withCall("audio"),
       "CallControl Send Call End Message roomID : abc-defg-hij, userjid : alice@chat.example"},
      {"engaged", [&](auto& c) { c.sendEngagedMessage("sock1", "", room, jid); }, SignalMessageType::ENGAGED,
       withCall(""), "CallControl Send busyMessage roomID : abc-defg-hij, userjid : alice@chat.example"},
      {"busy: the engaged message's keys and line", [&](auto& c) { c.sendBusyMessage("sock1", "", room, jid); },
       SignalMessageType::BUSY, withCall(""),
       "CallControl Send busyMessage roomID : abc-defg-hij, userjid : alice@chat.example"},
      {"hold: no log line", [&](auto& c) { c.sendHoldMessage("sock1", room, jid, true); },
       SignalMessageType::CALL_STATUS, Json{{"isHold", true}, {"userJid", jid}}, std::nullopt},
      {"resume", [&](auto& c) { c.sendHoldMessage("sock1", room, jid, false); }, SignalMessageType::CALL_STATUS,
       Json{{"isHold", false}, {"userJid", jid}}, std::nullopt},
      {"mute", [&](auto& c) { c.sendMuteMessage("sock1", room, jid, true); }, SignalMessageType::AUDIO_MUTE,
       Json{{"isMute", true}, {"userJid", jid}},
       "CallControl Send Mute Message roomID : abc-defg-hij, userjid : alice@chat.example, isMute : true"},
      {"video block: the flag under isMute", [&](auto& c) { c.sendVideoBlockMessage("sock1", room, jid, false); },
       SignalMessageType::VIDEO_MUTE, Json{{"isMute", false}, {"userJid", jid}},
       "CallControl Send Video Block Message roomID : abc-defg-hij, userjid : alice@chat.example, isVideoBlock : "
       "false"},
      {"video conversion request",
       [&](auto& c) { c.sendVideoConversionMessage("sock1", "audio", room, jid, true); },
       SignalMessageType::CALL_CONVERSION, Json{{"callType", "audio"}, {"userJid", jid}, {"isRequest", true}},
       "CallControl Send Video conversion Message roomID : abc-defg-hij, userjid : alice@chat.example, isRequest: "
       "true"},
      {"video conversion answer: the flag under isRequest",
       [&](auto& c) { c.sendVideoConversionResponseMessage("sock1", "video", room, jid, false); },
       SignalMessageType::CALL_CONVERSION_RESPONSE,
       Json{{"callType", "video"}, {"userJid", jid}, {"isRequest", false}},
       "CallControl Send Medis Call conversion Message roomID : abc-defg-hij, userjid : alice@chat.example, "
       "isRequest: false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that index 0 below is this case's message and a size of 1 proves
    // it was sent once.
    sent.clear();
    // The log grows over the whole table, so each case is measured against the count just before
    // it. The first five cases write one line each; hold then starts at 5 and must still find 5,
    // while mute goes from 6 minus 1 to 6.
    const auto linesBefore = logLines().size();
    c.send(control);
    // A fatal check, because the lines below index the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].from, "sock1");
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_EQ(sent[0].payload, c.payload);  // keys and JSON types (Booleans are JSON Booleans)
    EXPECT_EQ(sent[0].room, room);
    const auto lines = logLines();
    if (c.logLine) {
      // Also fatal: with no new line in an empty log, lines.back() would be undefined behaviour.
      ASSERT_EQ(lines.size(), linesBefore + 1);
      EXPECT_EQ(lines.back(), *c.logLine);
    } else {
      EXPECT_EQ(lines.size(), linesBefore);
    }
  }
}

// The JID is not an argument of this message, so the two sends differ in what the call manager
// holds at that moment: the first must carry the JID set just before, the second an empty text.
TEST_F(CallControlTest, ReconnectionTakesTheOwnJidOfTheCallManager) {
  CallManager::shared().setOwnJID("me@chat.example");
  control.sendReconnectionSuccessMessage("newSock", "room1", "oldSock", "newSock", "video");
  CallManager::shared().setOwnJID(std::nullopt);  // the call manager has no JID: ""
  control.sendReconnectionSuccessMessage("newSock", "room1", "oldSock", "newSock", "");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, SignalMessageType::SOCKET_RECONNECT);
  EXPECT_EQ(sent[0].from, "newSock");
  EXPECT_EQ(sent[0].room, "room1");
  EXPECT_EQ(sent[0].payload, (Json{{"callType", "video"}, {"callerDevice", "ios"}, {"newSocketId", "newSock"},
                                   {"oldSocketId", "oldSock"}, {"userJid", "me@chat.example"}}));
  // The payload is not const here, so indexing a missing key would insert a null, and null is not
  // equal to an empty text. The check therefore also proves that the key was sent.
  EXPECT_EQ(sent[1].payload["userJid"], "");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"CallControl reconnectionSuccess roomID : room1",
                                                  "CallControl reconnectionSuccess roomID : room1"}));
}

// Empty arguments must neither suppress the message nor drop a key: all three keys stay in the
// payload, two of them with empty texts.
TEST_F(CallControlTest, EmptyTextsAreSentAsTheyAre) {
  control.sendCallEndMessage("", "", "", "");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, "");
  EXPECT_EQ(sent[0].room, "");
  EXPECT_EQ(sent[0].payload, (Json{{"callType", ""}, {"userJid", ""}, {"callerDevice", "ios"}}));
}

}  // namespace
