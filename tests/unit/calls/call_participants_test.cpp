// The participant list: the status groups over every status, none and the own JID; one
// participant's queries and changes; "peers" merged before and after the call is connected; the
// mute reads; the removal of the participants that are not connected.
#include "call_manager_fixture.h"

using namespace quorvane;
using namespace qortest;

namespace {

// Each test works on the process-wide participant list, with kMe registered as the own JID. Tests
// such as NoListAnswersEmpty rely on no list existing when they start.
class CallParticipantsTest : public CallManagerTest {
 protected:
  // The own JID has to be known before a test adds participants, because the group queries leave
  // the own record out and the removal of unconnected participants keeps it.
  void SetUp() override {
    CallManagerTest::SetUp();
    CallManager::shared().setOwnJID(kMe);
  }
  CallParticipantsUtilities& list() { return CallParticipantsUtilities::shared(); }
  // One participant per status text (the JID is the text), an unknown text, none, and the own
  // record in "Connected".
  void addEveryStatus() {
    // The JID is the status text itself, so the answer of a group query can be compared directly
    // with a list of status texts. The participant is added first, because a status update changes
    // an existing record and does not create one.
    for (auto s : kCALLSTATUSAllCases) {
      list().addParticipant(toRaw(s));
      list().updateCallStatus(toRaw(s), s);
    }
    list().addParticipant("unknown");
    list().updateParticipantStatus("unknown", CALLSTATUS::CALLING);
    // updateCallStatus takes a CALLSTATUS and so cannot store a text outside the enumeration. The
    // list is therefore copied, its last record (the "unknown" just added) is changed by hand, and
    // the whole copy is written back.
    auto all = *list().callParticipantsArray();
    all.back().remoteCallStatus = "CALL TIME OUT";
    list().setCallParticipantsArray(all);
    // This record gets no status update at all.
    list().addParticipant("none");
    // The own record is Connected, so a query that forgot to leave it out would show it in the
    // "all", "available" and "connected" groups.
    list().addParticipant(kMe);
    list().updateCallStatus(kMe, CALLSTATUS::CONNECTED);
  }
};

// The order of the texts matters, since the vectors made here are compared element by element with
// the query results.
std::vector<std::string> texts(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

TEST_F(CallParticipantsTest, StatusGroups) {
  addEveryStatus();
  // The expected full list follows the order in which addEveryStatus adds the records. kMe is left
  // out on purpose, as no group may contain the own JID.
  const auto everyone = [] {
    std::vector<std::string> out;
    for (auto s : kCALLSTATUSAllCases) out.push_back(toRaw(s));
    out.push_back("unknown");
    out.push_back("none");
    return out;
  }();
  // Filters without reordering, so the expected lists keep the order of insertion.
  const auto without = [&](std::vector<std::string> drop) {
    std::vector<std::string> out;
    for (const auto& j : everyone)
      if (std::find(drop.begin(), drop.end(), j) == drop.end()) out.push_back(j);
    return out;
  };
  // This group is wider than "attended": it also holds "Connecting", "Call on hold" and
  // "ON_RESUME". The texts stand in insertion order.
  const auto connected = texts({"Connecting", "Attended", "Connected", "Call on hold", "ON_RESUME", "Reconnecting",
                                "Reconnected"});
  struct Case {
    const char* name;
    std::vector<std::string> got;
    std::vector<std::string> want;
  };
  // All queries run while the table is built, before the first comparison. The "time out" group is
  // the exact complement of "connected", so it also holds "Disconnected", the unknown text and the
  // participant without a status. "Available" drops only "Disconnected".
  const std::vector<Case> cases = {
      {"all", list().getCallUsersList(), everyone},
      {"available", list().getAvailableCallUsersList(), without({"Disconnected"})},
      {"ringing", list().getRingingStatusUserList(), texts({"Ringing", "Trying to Connect"})},
      {"attended", list().getCallAttendedUsersList(), texts({"Attended", "Connected", "Reconnecting", "Reconnected"})},
      {"connected", list().getCallConnectedUsersList(), connected},
      {"time out", list().getTimeOutUsersList(), without(connected)},
      {"reconnecting", list().getReconnectingUsersList(), texts({"Reconnecting"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Through the calls API.
  EXPECT_EQ(CallManager::getCallConnectedUsersList(), connected);
  // CallManager answers with the enumeration value, while the list's own getCallStatus answers
  // with the stored text. A text that names no case therefore becomes an empty optional here.
  EXPECT_EQ(CallManager::getCallStatus("Call on hold"), CALLSTATUS::ON_HOLD);
  EXPECT_FALSE(CallManager::getCallStatus("unknown"));  // "CALL TIME OUT" names no status
  EXPECT_FALSE(CallManager::getCallStatus("none"));
  const auto withStatus = CallManager::getCallUsersWithStatus();
  // One entry for each status: the records "unknown", "none" and kMe add nothing to the count,
  // although all three are in the list.
  EXPECT_EQ(withStatus.size(), kCALLSTATUSAllCases.size());
  EXPECT_FALSE(withStatus.count("unknown"));
  EXPECT_FALSE(withStatus.count(kMe));
}

// Queries without a list must answer with empty values, and changes must not bring a list into
// being: callParticipantsArray stays an empty optional after the removal and after the status
// update.
TEST_F(CallParticipantsTest, NoListAnswersEmpty) {
  EXPECT_TRUE(list().getCallUsersList().empty());
  EXPECT_TRUE(list().getTimeOutUsersList().empty());
  EXPECT_FALSE(list().getCallStatus("x"));
  EXPECT_FALSE(list().getJoinMode("x"));
  EXPECT_EQ(list().getUserNameAndImage("x"), std::make_pair(std::string(), std::string()));
  list().removeUnconnectedParticipants();
  EXPECT_FALSE(list().callParticipantsArray());
  list().updateCallStatus("x", CALLSTATUS::CONNECTED);
  EXPECT_FALSE(list().callParticipantsArray());
}

TEST_F(CallParticipantsTest, AddCallUsersKeepsTheFirstRecordPerJid) {
  // The second "a" is dropped, so three JIDs give two records.
  list().addCallUsers({"a", "b", "a"});
  const auto all = *list().callParticipantsArray();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& r : all) {
    // "Trying to Connect" is the text of CALLSTATUS::CALLING, the status a new record starts with.
    EXPECT_EQ(r.remoteCallStatus, std::optional<std::string>("Trying to Connect"));
    EXPECT_EQ(r.isRemoteAudioMuted, false);
    EXPECT_EQ(r.isRemoteVideoMuted, false);
    EXPECT_EQ(r.isRemoteVideoPaused, false);
  }
  // Adding a JID that is already listed leaves the number of records unchanged.
  list().addParticipant("a");
  EXPECT_EQ(list().callParticipantsArray()->size(), 2u);
  list().removeParticipant("a");
  EXPECT_EQ(list().getCallUsersList(), std::vector<std::string>{"b"});
}

TEST_F(CallParticipantsTest, RemoveUnconnectedKeepsTheOwnRecord) {
  // The JIDs are only labels. "ringing" gets no update and keeps the starting status, as does kMe,
  // so what saves kMe from the removal is being the own JID, not its status.
  list().addCallUsers({kMe, "ringing", "connected", "held"});
  list().updateCallStatus("connected", CALLSTATUS::CONNECTED);
  list().updateCallStatus("held", CALLSTATUS::ON_HOLD);
  list().removeUnconnectedParticipants();
  std::vector<std::string> left;
  // The result is kept in a variable so that the records outlive the loop that goes over them.
  const auto records = list().callParticipantsArray();
  for (const auto& r : *records) left.push_back(*r.remoteUserJId);
  EXPECT_EQ(left, (std::vector<std::string>{kMe, "connected", "held"}));
}

TEST_F(CallParticipantsTest, PeersBeforeAndAfterTheCallIsConnected) {
  auto host = std::make_shared<RecordingDelegate>();
  CallManager::setDelegate(host);
  // Six entries give five records, because the text entry is skipped. "isVideoMute" of "b" is a
  // text instead of a Boolean and reads as false. "e" has no status and counts as calling.
  const auto peers = nlohmann::json::parse(R"({"peers": [
      {"jid": "a", "id": "1", "status": "ATTENDED", "isAudioMute": true, "userDetails": {"displayName": "A", "imageUrl": "ia"}, "joinMode": "link"},
      {"jid": "b", "status": "RECEIVED", "isVideoMute": "yes"},
      {"jid": "c", "status": "CONNECTED"},
      {"jid": "d", "status": "HOLD"},
      {"jid": "e"},
      "not a dictionary"]})");
  struct Stored {
    std::string jid, status, joinMode, name;
    bool audio, video;
  };
  // The stored status is a translation of the peer's: ATTENDED and CONNECTED both become
  // "Connected", RECEIVED becomes "Ringing" and HOLD becomes "Call on hold". A missing "joinMode"
  // becomes "call".
  const std::vector<Stored> stored = {{"a", "Connected", "link", "A", true, false},
                                      {"b", "Ringing", "call", "", false, false},
                                      {"c", "Connected", "call", "", false, false},
                                      {"d", "Call on hold", "call", "", false, false},
                                      {"e", "Trying to Connect", "call", "", false, false}};
  // The pass before the connection must come first: it tells the host nothing, so the recorder
  // shared by both passes holds only the events of the second pass when that one is checked.
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    // Without this reset the second pass would meet the statuses stored by the first, and an
    // unchanged status is not told to the host.
    list().setCallParticipantsArray(std::nullopt);
    serviceCall([&](Fields& f) { f.mIsCallConnected = connected; });
    const auto records = list().updatePeerStatus(peers);
    // Drains the main loop so that status calls waiting there reach the delegate before its events
    // are compared.
    platform::MainLoop::runUntilIdle();
    // Must stop the test on a mismatch, since the loop below indexes records by the positions of
    // stored.
    ASSERT_EQ(records.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const auto& r = records[i];
      EXPECT_EQ(r.remoteUserJId, stored[i].jid);
      EXPECT_EQ(list().getCallStatus(stored[i].jid), stored[i].status);
      EXPECT_EQ(list().getJoinMode(stored[i].jid), stored[i].joinMode);
      EXPECT_EQ(list().getUserName(stored[i].jid), stored[i].name);
      EXPECT_EQ(r.isRemoteAudioMuted, stored[i].audio);
      EXPECT_EQ(r.isRemoteVideoMuted, stored[i].video);
    }
    EXPECT_EQ(list().getUserNameAndImage("a"), std::make_pair(std::string("A"), std::string("ia")));
    // Peers "a" and "c" are both stored as "Connected" but told differently: ATTENDED is told as
    // CONNECTED, and CONNECTED as ON_RESUME.
    const auto expected = connected ? std::vector<std::string>{"status CONNECTED a", "status RINGING b",
                                                               "status ON_RESUME c", "status ON_HOLD d",
                                                               "status CALLING e"}
                                    : std::vector<std::string>{};
    EXPECT_EQ(host->events(), expected);
  }
  // Without "userDetails" and "joinMode" a known participant's name, image and mode fall back.
  list().participants(nlohmann::json::parse(R"({"x": [{"jid": "a"}]})"), "x");
  EXPECT_EQ(list().getUserNameAndImage("a"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(list().getJoinMode("a"), "call");
  // An object where the array is expected yields no records.
  EXPECT_TRUE(list().participants(nlohmann::json::parse(R"({"peers": {}})"), "peers").empty());
  // An update does not add a JID that is not in the list.
  EXPECT_FALSE(list().updateParticipant("nobody", "", false, false, "", "", "", "call"));
}

// The room's list after this device's signalling rejoined still says who rang at the call's
// start: a participant who answered stays answered (and the host hears no status about it), while
// one who still rings or calls takes the list's status; a status that does not change is not told.
TEST_F(CallParticipantsTest, ARejoinsPeerListKeepsWhoAnswered) {
  auto host = std::make_shared<RecordingDelegate>();
  CallManager::setDelegate(host);
  // Set for all cases, because before the connection the host is told no status and the told
  // column would mean nothing.
  serviceCall([](Fields& f) { f.mIsCallConnected = true; });
  struct Case {
    CALLSTATUS before;
    const char* peerStatus;  // nullptr: none (calling)
    CALLSTATUS after;
    bool told;
  };
  // RECEIVED or a missing status cannot take an answered participant back to ringing or calling,
  // but HOLD and CONNECTED still apply. For example, CONNECTED with RECEIVED stays CONNECTED and
  // silent, while ON_HOLD with CONNECTED becomes CONNECTED and is told.
  const Case cases[] = {
      {CALLSTATUS::CONNECTED, "RECEIVED", CALLSTATUS::CONNECTED, false},
      {CALLSTATUS::ATTENDED, "RECEIVED", CALLSTATUS::ATTENDED, false},
      {CALLSTATUS::RECONNECTING, nullptr, CALLSTATUS::RECONNECTING, false},
      {CALLSTATUS::CONNECTED, "HOLD", CALLSTATUS::ON_HOLD, true},
      {CALLSTATUS::RINGING, "ATTENDED", CALLSTATUS::CONNECTED, true},
      {CALLSTATUS::CALLING, "RECEIVED", CALLSTATUS::RINGING, true},
      // The status the participant has already is no change: nothing told.
      {CALLSTATUS::CONNECTED, "ATTENDED", CALLSTATUS::CONNECTED, false},
      {CALLSTATUS::ON_HOLD, "HOLD", CALLSTATUS::ON_HOLD, false},
      {CALLSTATUS::CALLING, nullptr, CALLSTATUS::CALLING, false},
      {CALLSTATUS::ON_HOLD, "CONNECTED", CALLSTATUS::CONNECTED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(caseName(c.before)) + " " + (c.peerStatus ? c.peerStatus : "none"));
    list().setCallParticipantsArray(std::nullopt);
    list().addParticipant("bob");
    list().updateCallStatus("bob", c.before);
    // Anything the set-up itself causes is delivered before the count is taken, so a later
    // increase can only come from the peer list.
    platform::MainLoop::runUntilIdle();
    const auto heard = host->events().size();
    nlohmann::json peer = {{"jid", "bob"}};
    // For nullptr the key is left out altogether, not written as null.
    if (c.peerStatus) peer["status"] = c.peerStatus;
    list().updatePeerStatus(nlohmann::json{{"peers", {peer}}});
    platform::MainLoop::runUntilIdle();
    EXPECT_EQ(list().getCallStatus("bob"), toRaw(c.after));
    EXPECT_EQ(host->events().size() > heard, c.told);
  }
}

TEST_F(CallParticipantsTest, MuteReads) {
  // Bob's record is muted and the own record is not, while the local flags are both on. The three
  // sources differ, so each result shows which one was read.
  list().addCallUsers({"bob", kMe});
  list().updateAudioMuteStatus("bob", true);
  list().updateVideoMuteStatus("bob", true);
  script->audioMuted = true;
  script->videoMuted = true;
  struct Case {
    const char* name;
    bool connected;
    std::string jid;
    bool audio, video;
  };
  // The connection decides the source. Before it, kMe gives true from the local flags and bob
  // gives false despite his muted record. After it only the records count, so kMe turns false
  // although the local flags are still on.
  const std::vector<Case> cases = {
      {"before: own JID reads the local flags", false, kMe, true, true},
      {"before: others read false", false, "bob", false, false},
      {"connected: others read their record", true, "bob", true, true},
      {"connected: own JID reads its record", true, kMe, false, false},
      {"connected: unknown JID", true, "nobody", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serviceCall([&](Fields& f) { f.mIsCallConnected = c.connected; });
    EXPECT_EQ(CallManager::isRemoteAudioMuted(c.jid), c.audio);
    EXPECT_EQ(CallManager::isRemoteVideoMuted(c.jid), c.video);
  }
  // Setting a null track counts as a new track too.
  list().setRemoteVideoTrack("bob", nullptr);
  EXPECT_FALSE(CallManager::isRemoteVideoMuted("bob"));  // a new track unmutes the video
}

}  // namespace
