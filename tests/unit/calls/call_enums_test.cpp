// The call vocabulary: every case of each enumeration to its raw text and back, the case names the
// log lines print, and the texts that must not match (near misses of the wire forms).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "calls/state/call_modes.h"
#include "calls/state/signal_message_type.h"
#include "quorvane/call_enums.h"

using namespace quorvane;

namespace {

// Every case maps to its text, every text back to its case, and the cases' texts are distinct.
template <class E, std::size_t N>
void expectBothWays(const std::array<E, N>& all, const std::vector<std::string>& texts) {
  // Fatal, since the loop indexes `texts` up to N. It only leaves this helper, though: the calling
  // test goes on with its next statement.
  ASSERT_EQ(all.size(), texts.size());
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " \"" + texts[i] + "\"");
    EXPECT_EQ(toRaw(all[i]), texts[i]);
    // fromRaw gives an optional, and an empty optional never equals a value, so an unknown text
    // fails here without being dereferenced.
    EXPECT_EQ(fromRaw<E>(texts[i]), all[i]);
    // Ties the list's position to the numeric value: the enumeration has to count up from 0
    // without gaps, and the texts passed in must follow the same order. Inserting a case in the
    // middle shifts all that come after it.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);  // declared in this order
  }
  // A set folds equal texts into one, so two cases sharing a text would give N - 1 here. Without
  // distinct texts the way back from text to case would be ambiguous.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), N);
}

TEST(CallEnums, CallStatusTextsBothWays) {
  expectBothWays(kCALLSTATUSAllCases,
                 {"Connecting", "Ringing", "Attended", "Connected", "Disconnected", "Call on hold", "ON_RESUME",
                  "User_Joined", "User_Left", "Invite call timeout", "CALL TIME OUTt", "Reconnecting", "Reconnected",
                  "Trying to Connect", "Calling... \n Trying to Connect",
                  "User Seems to be Offline, Trying to Connect"});
  // The text ends in a doubled letter, the second in lower case: 4 + 1 + 4 + 1 + 4 characters make
  // 14. Spelled without it, the length would be 13.
  EXPECT_EQ(toRaw(CALLSTATUS::CALL_TIME_OUT).size(), 14u);
  // The line feed counts as one character between two blanks: 10 for "Calling...", 3 for blank,
  // line feed and blank, 17 for the rest, so 30. A backslash followed by an n would make it 31.
  EXPECT_EQ(toRaw(CALLSTATUS::CALLING_10S).size(), 30u);
}

// The texts are not simply the case names: INCOMING_ACTION_PERMISSION_DENIED, for one, travels as
// "INCOMING_PERMISSION_DENIED". Deriving a text from its case name would therefore break the
// exchange.
TEST(CallEnums, CallActionTextsBothWays) {
  expectBothWays(kCallActionAllCases,
                 {"INVITE_USERS",
                  "MAKE_CALL",
                  "ANSWER_CALL",
                  "DENY_CALL",
                  "LOCAL_HANGUP",
                  "REMOTE_HANGUP",
                  "REMOTE_CHANGE_STATUS",
                  "REMOTE_OTHER_BUSY",
                  "REMOTE_BUSY",
                  "REMOTE_ENGAGED",
                  "CALL_AGAIN",
                  "CANCEL_CALL_AGAIN",
                  "SWITCH_CAMERA",
                  "REMOTE_VIDEO_STATUS",
                  "ACTION_VIDEO_CALL_CONVERSION",
                  "CHANGE_TO_AUDIO_CALL",
                  "ACTION_VIDEO_CALL_CANCEL_CONVERSION",
                  "ACTION_VIDEO_CALL_CONVERSION_ACCEPTED",
                  "ACTION_VIDEO_CALL_CONVERSION_REJECTED",
                  "REMOTE_VIDEO_ADDED",
                  "AUDIO_DEVICE_CHANGED",
                  "CAMERA_SWITCH_DONE",
                  "PERMISSION_DENIED",
                  "CALL_REQUEST_RESPONSE",
                  "INCOMING_PERMISSION_DENIED"});
}

// These enumerations are listed in place, in declaration order, so a case added to one of them has
// to be added here by hand to be covered.
TEST(CallEnums, SmallEnumsTextsBothWays) {
  expectBothWays(std::array{CallType::Audio, CallType::Video}, {"audio", "video"});
  expectBothWays(std::array{CallMode::ONE_TO_ONE, CallMode::ONE_TO_MANY, CallMode::MANY_TO_MANY},
                 {"onetoone", "onetomany", "manytomany"});
  expectBothWays(std::array{CallState::IncomingCall, CallState::OutgoingCall, CallState::MissedCall},
                 {"IncomingCall", "OutgoingCall", "MissedCall"});
  expectBothWays(std::array{CallModes::Incoming, CallModes::Outgoing}, {"Incoming", "Outgoing"});
}

// The texts mix upper case, lower case and "isHold"; they are compared as they stand, so none may
// be normalised.
TEST(CallEnums, SignalMessageTypesBearTheirTextsAsNames) {
  expectBothWays(kSignalMessageTypeAllCases,
                 {"ATTENDED", "offer", "answer", "candidate", "AUDIO_MUTE", "BUSY", "ENDED", "RECEIVED", "PING",
                  "isHold", "PONG", "ENGAGED", "exit", "SOCKET_RECONNECT", "CALL_CONNECTION", "CALL_CONNECTION_ACK",
                  "VIDEO_MUTE", "CALL_STATUS", "CALL_CONVERSION", "CALL_CONVERSION_RESPONSE"});
}

// The status list holds the likely slips: the time-out text without its last letter, a blank in
// place of the line feed (still 30 characters long), a trailing blank, other capitals and the
// empty text. A lookup that trimmed or folded case would accept some of them.
TEST(CallEnums, NearMissesNameNoCase) {
  // Each text is close to a wire text but not it: matching is exact and case-sensitive.
  const std::vector<std::string> statuses = {"CALL TIME OUT", "Calling...   Trying to Connect", "connecting",
                                             "CONNECTING", "Connecting ", "", "Call On Hold"};
  for (const auto& t : statuses) EXPECT_EQ(fromRaw<CALLSTATUS>(t), std::nullopt) << '"' << t << '"';
  // Several of these are case names or shortened forms of them; fromRaw must know the wire text
  // alone and answer nothing for the name used in the log.
  const std::vector<std::string> actions = {"SHOW_CALL_UI",  "ACTION_SHOW_CALL_UI", "VIDEO_CALL_CONVERSION",
                                            "ACTION_INVITE_USERS", "INCOMING_ACTION_PERMISSION_DENIED",
                                            "make_call", ""};
  for (const auto& t : actions) EXPECT_EQ(fromRaw<CallAction>(t), std::nullopt) << '"' << t << '"';
  const std::vector<std::string> signals = {"Offer", "OFFER", "Exit", "EXIT", "IsHold", "isHOLD", "ishold",
                                            "Answer", "Candidate", "attended", ""};
  for (const auto& t : signals) EXPECT_EQ(fromRaw<SignalMessageType>(t), std::nullopt) << '"' << t << '"';
  for (const auto& t : {"Video", "VIDEO", "Audio", ""}) EXPECT_EQ(fromRaw<CallType>(t), std::nullopt) << t;
  for (const auto& t : {"oneToOne", "ONE_TO_ONE", "one_to_one"}) EXPECT_EQ(fromRaw<CallMode>(t), std::nullopt) << t;
  for (const auto& t : {"incomingCall", "Missed"}) EXPECT_EQ(fromRaw<CallState>(t), std::nullopt) << t;
  for (const auto& t : {"incoming", "OUTGOING"}) EXPECT_EQ(fromRaw<CallModes>(t), std::nullopt) << t;
}

// caseName gives the identifier, where toRaw gives the wire text: CALLING_10S prints as
// "CALLING_10S" and not as its two-line text, which would split a log line.
TEST(CallEnums, CaseNamesForLogLines) {
  struct Row {
    std::string got, want;
  };
  const std::vector<Row> rows = {
      {caseName(CALLSTATUS::CONNECTED), "CONNECTED"},
      {caseName(CALLSTATUS::ON_HOLD), "ON_HOLD"},
      {caseName(CALLSTATUS::CALLING_10S), "CALLING_10S"},
      {caseName(CallAction::ACTION_SHOW_CALL_UI), "ACTION_SHOW_CALL_UI"},
      {caseName(CallAction::INCOMING_ACTION_PERMISSION_DENIED), "INCOMING_ACTION_PERMISSION_DENIED"},
      {caseName(CallAction::CHANGE_TO_AUDIO_CALL), "CHANGE_TO_AUDIO_CALL"},
      {caseName(MuteEvent::ACTION_REMOTE_VIDEO_MUTE), "ACTION_REMOTE_VIDEO_MUTE"},
      {caseName(MuteEvent::ACTION_LOCAL_AUDIO_UN_MUTE), "ACTION_LOCAL_AUDIO_UN_MUTE"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
  // Every case has its own name, in declaration order.
  std::set<std::string> names;
  // All three enumerations go into one set, so the final sum proves that names are distinct across
  // them as well as within each: one name shared by an action and a mute event would leave the set
  // one short.
  for (auto s : kCALLSTATUSAllCases) names.insert(caseName(s));
  for (auto a : kCallActionAllCases) names.insert(caseName(a));
  for (std::size_t i = 0; i < kMuteEventAllCases.size(); ++i) {
    // The mute events are not put through expectBothWays, so their declaration order is checked
    // here instead.
    EXPECT_EQ(static_cast<std::size_t>(kMuteEventAllCases[i]), i);
    names.insert(caseName(kMuteEventAllCases[i]));
  }
  EXPECT_EQ(names.size(), kCALLSTATUSAllCases.size() + kCallActionAllCases.size() + kMuteEventAllCases.size());
}

}  // namespace
