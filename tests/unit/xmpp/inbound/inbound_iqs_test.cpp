// Inbound IQs through the router: (stanza, waiting completion yes/no) -> (whether the router took
// it, completions and delegate calls in order). One table per router level: the namespace
// routing, the id tags after "-", the group keys after "_", and the group events.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "inbound_test_support.h"

namespace quorvane::inboundtest {
namespace {

// One row of the three IQ tables, all of which run through the same test body.
struct IqCase {
  // Also becomes the end of the gtest test name, so it must be unique within its table and use
  // only letters, digits and underscores.
  const char* name;
  std::string xml;
  bool waiting;  // a completion is registered under the IQ's id
  // What handleIq must return. It is separate from completion: in "rosterSetFails" the waiting
  // completion gets error 801, yet the router answers false.
  bool taken;
  // The recorder's lines in exact order. An empty list means that no delegate was told and that a
  // waiting completion, if there is one, was not called.
  std::vector<std::string> expected;
};

// gtest finds this by its name and prints the row's name in failure messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const IqCase& c, std::ostream* os) { *os << c.name; }

// An answer of the IQ fixtures (tests/unit/xmpp/iq/fixtures) with its id replaced (and, when
// given, the "type" of its query).
std::string answer(const std::string& file, const std::string& id, const std::string& queryType = "") {
  // The path starts at the source directory, so the fixtures are found whatever directory the
  // tests run from.
  std::ifstream in(std::filesystem::path(QOR_SOURCE_DIR) / "tests/unit/xmpp/iq/fixtures" / file);
  std::stringstream text;
  text << in.rdbuf();
  auto element = XmlElement::parse(text.str());
  // Text that does not parse becomes a bare <iq/>. The row then fails on its expectations instead
  // of dereferencing an empty result.
  if (!element) return "<iq/>";
  element->setAttribute("id", id);
  // Passing a queryType needs a fixture with a <query> child, whose type is then replaced. One
  // fixture can so serve rows that are routed by type and rows that are routed by id.
  if (!queryType.empty()) element->mutableChild("query")->setAttribute("type", queryType);
  return element->toXml();
}

// Both arguments are pasted in as raw XML without escaping. Attributes use single quotes so that
// they fit into C++ literals.
std::string iq(const std::string& attrs, const std::string& children = "") {
  return "<iq xmlns='jabber:client' " + attrs + ">" + children + "</iq>";
}

class Iqs : public InboundTest, public ::testing::WithParamInterface<IqCase> {};

TEST_P(Iqs, CompleteAndTellTheirDelegates) {
  const XmlElement stanza = parsed(GetParam().xml);
  // The completion is registered under the stanza's own id and sender, as if this account had sent
  // the request that the stanza answers.
  if (GetParam().waiting) pending(stanza.attributeValue("id"), stanza.attributeValue("from"));
  EXPECT_EQ(router->handleIq(stanza), GetParam().taken);
  EXPECT_EQ(recorder->log(), GetParam().expected);
  // Every completion is used at most once and then gone.
  recorder->clear();
  // The same stanza a second time, with an empty log. Delegate lines may come again, since a
  // repeated push is a new event, but a second "complete(" line would mean that the completion was
  // kept after use.
  router->handleIq(stanza);
  for (const auto& line : recorder->log()) EXPECT_NE(line.rfind("complete(", 0), 0u) << line;
}

const std::string kUA = "jabber:iq:user_activities";
// Used in rows where a "set" counts as the account's own: without a sender, from the account
// itself, or from the bare domain. With a completion waiting, such a "set" fails it with 807 but
// still reports profileFetched.
const std::string kOwnVCard = "<vCard xmlns='vcard-temp'><nickName>Me</nickName></vCard>";
// A "set" from a peer is stored under that peer's JID, and the rows expect this nickName to come
// out as "Alice Smith". The same card from a group JID, in a "get", or in a result without a
// sender must change nothing.
const std::string kAliceVCard = "<vCard xmlns='vcard-temp'><nickName>R/Iz9c9APe3u69lMUQ/epg==</nickName></vCard>";

// Recorded completions read as success, error code, text and payload, with "-" for no code. Some
// rows settle which rule wins: type "delete_message" beats status "register_update", which in turn
// beats type "block_user". Order counts too: for blockedMe the completion runs before the
// delegate, for hide_lastseen after it. A blocking push needs type "set", the urn:xmpp:blocking
// namespace and a sender that is absent or the account itself. In "blockInOtherNamespaceIsNoPush"
// the foreign namespace is passed over and the id tag decides.
INSTANTIATE_TEST_SUITE_P(
    Namespaces, Iqs,
    ::testing::Values(
        IqCase{"vCardWaiting", answer("vcard_result.xml", "v1"), true, true,
               {"complete(true,-,Profile fetched successfully,profile:alice@chat.example)",
                "profileFetched(alice@chat.example,Alice Smith)"}},
        IqCase{"vCardPush", answer("vcard_result.xml", "v1"), false, true,
               {"profileUpdated(alice@chat.example,Alice Smith)"}},
        IqCase{"vCardSetFromOwnAccountWaitingFails", iq("type='set' id='v1' from='me@chat.example/p'", kOwnVCard), true,
               true, {"complete(false,807,Data not available)", "profileFetched(me@chat.example,Me)"}},
        IqCase{"vCardSetWithoutFromIsOwn", iq("type='set' id='v1'", kOwnVCard), false, true,
               {"profileUpdated(me@chat.example,Me)"}},
        IqCase{"vCardSetFromTheDomainIsOwn", iq("type='set' id='v1' from='chat.example'", kOwnVCard), false, true,
               {"profileUpdated(me@chat.example,Me)"}},
        IqCase{"vCardSetFromAPeerIsTheirOwn", iq("type='set' id='v1' from='alice@chat.example/p'", kAliceVCard), false,
               true, {"profileUpdated(alice@chat.example,Alice Smith)"}},
        IqCase{"vCardSetFromAGroupRefused", iq("type='set' id='v1' from='team@mix.chat.example'", kAliceVCard), true,
               false, {}},
        IqCase{"vCardGetChangesNothing", iq("type='get' id='v1' from='mallory@chat.example/p'", kAliceVCard), false,
               false, {}},
        IqCase{"vCardWithoutFromIgnored", iq("type='result' id='v1'", kAliceVCard), false, false, {}},
        IqCase{"rosterWaiting", answer("roster_result.xml", "r1"), true, true,
               {"complete(true,-,Friends list fetched Successfully,profiles:3)", "profilesFetched"}},
        IqCase{"rosterNobodyWaits", answer("roster_result.xml", "r1"), false, true, {}},
        IqCase{"rosterSetFails", iq("type='set' id='r1'", "<query xmlns='jabber:iq:roster'/>"), true, false,
               {"complete(false,801,IQ Failure response)"}},
        IqCase{"recentChatProfiles", answer("recent_chat_profiles_result.xml", "u1", "get_recentchat_profile"), true, true,
               {"complete(true,-,Latest Profile Updates fetched,profiles:2)"}},
        IqCase{"clearMessageWithoutText", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='clear_message'/>"),
               true, true, {"complete(true,-,)"}},
        IqCase{"clearMessageText", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='clear_message'>done</query>"),
               true, true, {"complete(true,-,done)"}},
        IqCase{"clearAll", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='clear_all'/>"), true, true,
               {"complete(true,-,Clear All Call Logs successfully)"}},
        IqCase{"deleteBeatsRegisterUpdate",
               iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='delete_message' status='register_update'/>"),
               true, true, {"complete(true,-,Deleted message successfully)"}},
        IqCase{"registerUpdateBeatsBlockedMe",
               iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='block_user' status='register_update'/>"),
               true, true, {"complete(true,-,register_update_success)"}},
        IqCase{"archivedChats",
               iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='all_archived_chats'><archived_chats><c chat_type='normal'>team</c> <c chat_type='chat'>bob</c></archived_chats></query>"),
               true, true, {"complete(true,-,<none>,jids:[team@mix.chat.example,bob@chat.example])"}},
        IqCase{"userSettingsOne",
               iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='user_settings'><user_settings>1</user_settings></query>"),
               true, true, {"complete(true,-,<none>,bool:true)"}},
        IqCase{"userSettingsMissing", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='user_settings'/>"),
               true, true, {"complete(true,-,<none>,bool:false)"}},
        IqCase{"blockedMeByType", answer("blocked_me_result.xml", "u1", "block_user"), true, true,
               {"complete(true,-,User who blocked me list fetched successfully,jids:[alice@chat.example,bob@chat.example])",
                "blockedMeList([alice@chat.example,bob@chat.example])"}},
        IqCase{"blockedMeByItsIdWithADashedUuid",
               answer("blocked_me_result.xml", "3F2504E0-4F89-41D3-9A0C-0305E82C3301-blockedMe"), true, true,
               {"complete(true,-,User who blocked me list fetched successfully,jids:[alice@chat.example,bob@chat.example])",
                "blockedMeList([alice@chat.example,bob@chat.example])"}},
        IqCase{"hideLastSeenByType", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='hide_lastseen'/>"),
               true, true, {"hideLastSeen", "complete(true,-,Last seen hide successfully)"}},
        IqCase{"userActivitiesSetFails", iq("type='set' id='u1'", "<query xmlns='" + kUA + "' type='clear_all'/>"), true,
               false, {"complete(false,801,IQ Failure response)"}},
        IqCase{"unknownActivity", iq("type='result' id='u1'", "<query xmlns='" + kUA + "' type='other'/>"), true, false,
               {}},
        IqCase{"favouriteClearAll",
               iq("type='result' id='f1'", "<query xmlns='jabber:iq:user_fav' status='clearall_favourite_message'/>"),
               true, true, {"complete(true,-,Remove all the favourite message successfully)"}},
        IqCase{"blockPushTwoItems",
               iq("type='set' id='b1'", "<block xmlns='urn:xmpp:blocking'><item jid='a@chat.example'/><item/><item jid='b@chat.example'/></block>"),
               false, true, {"blocked(a@chat.example)", "blocked(b@chat.example)"}},
        IqCase{"unblockPushFromOwnJid",
               iq("type='set' id='b1' from='me@chat.example'", "<unblock xmlns='urn:xmpp:blocking'><item jid='a@chat.example'/></unblock>"),
               false, true, {"unblocked(a@chat.example)"}},
        IqCase{"blockPushFromAPeerDropped",
               iq("type='set' id='b1' from='mallory@chat.example/x'", "<block xmlns='urn:xmpp:blocking'><item jid='a@chat.example'/></block>"),
               false, false, {}},
        IqCase{"blockPushResultDropped",
               iq("type='result' id='b1'", "<block xmlns='urn:xmpp:blocking'><item jid='a@chat.example'/></block>"),
               false, false, {}},
        IqCase{"blockInOtherNamespaceIsNoPush", iq("type='result' id='x-block-carol'", "<block xmlns='urn:other'/>"),
               true, true, {"blocked(carol@chat.example)", "complete(true,-,User blocked successfully)"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    IdTags, Iqs,
    ::testing::Values(
        IqCase{"block", iq("type='result' id='abc-block-carol'"), true, true,
               {"blocked(carol@chat.example)", "complete(true,-,User blocked successfully)"}},
        IqCase{"blockWithoutUser", iq("type='result' id='abc-block'"), true, true, {"complete(false,-,Invalid Jid)"}},
        IqCase{"blockOfTheUserNamedBlockedMe", iq("type='result' id='0f1e2d3c4b5a69788796a5b4c3d2e1f0-block-blockedMe'"),
               true, true, {"blocked(blockedMe@chat.example)", "complete(true,-,User blocked successfully)"}},
        IqCase{"blockNobodyWaits", iq("type='result' id='abc-block-carol'"), false, true, {}},
        IqCase{"unblock", iq("type='result' id='abc-unblock-carol'"), true, true,
               {"unblocked(carol@chat.example)", "complete(true,-,User unblocked successfully)"}},
        IqCase{"profileUpdate", iq("type='result' id='abc-profileUpdate'"), true, true,
               {"complete(true,-,Profile updated successfully)"}},
        IqCase{"blocklist", answer("blocklist_result.xml", "abc-blocklist"), true, true,
               {"complete(true,-,User list that I blocked fetched successfully,jids:[alice@chat.example,,bob@chat.example])",
                "iBlocked([alice@chat.example,,bob@chat.example])"}},
        IqCase{"blocklistSetFails", iq("type='set' id='abc-blocklist'"), true, false,
               {"complete(false,801,IQ Failure response)"}},
        IqCase{"blockedMeTagAfterADashedPrefix", iq("type='result' id='ABC-blockedMe'"), true, true,
               {"complete(true,-,User who blocked me list fetched successfully,jids:[])", "blockedMeList([])"}},
        IqCase{"getLastSeen", answer("last_seen_result.xml", "abc-getLastSeen"), true, true,
               {"lastSeen", "complete(true,-,User Lastseen successfully,text:903)"}},
        IqCase{"unlistedTagGoesToGroups", iq("type='result' id='abc-zzz'"), true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kMixQ = "jabber:iq:mixgroupchat";

// A participant list with two members. The expected lines take the group from the "from" attribute
// and the count from the <participant> elements. The id is a parameter because the rows show that
// the query type outranks it: "u_groupTyping" with this query is a participant list, without it a
// typing confirmation.
std::string participants(const std::string& id) {
  return iq("type='result' from='team1@mix.chat.example' id='" + id + "'",
            "<query xmlns='" + kMixQ + "' type='get_participants'><groupinfo><vCard><nickName>Team One</nickName>"
            "</vCard></groupinfo><participants><participant><jid>alice@chat.example</jid></participant>"
            "<participant><jid>bob@chat.example</jid></participant></participants></query>");
}

// The key is the piece after "_": "u_makeAdmin" gives makeAdmin, while "__makeAdmin" has a single
// non-empty piece, so it has no key and is not taken. Confirmations tell the delegate first and
// then complete; the group profile does it the other way round. Deleting a group has a step in
// between, the local delete, which must be done before the completion runs. A confirmation nobody
// waits for is taken silently. A create answer without a group id still succeeds, with an empty id
// passed to the delegate.
INSTANTIATE_TEST_SUITE_P(
    GroupKeys, Iqs,
    ::testing::Values(
        IqCase{"createGroup", iq("type='result' id='u_getCreateGroup'", "<query xmlns='" + kMixQ + "' group_id='g1'/>"),
               true, true, {"groupCreate(g1)", "complete(true,-,Group Created successfully)"}},
        IqCase{"createGroupWithoutId", iq("type='result' id='u_getCreateGroup'"), true, true,
               {"groupCreate()", "complete(true,-,Group Created successfully)"}},
        IqCase{"groupProfile", answer("group_profile_result.xml", "u_getGroupProfile"), true, true,
               {"complete(true,-,Group Profile fetched successfully,group:team1)", "groupProfile(team1,Team One)"}},
        IqCase{"groupProfileNobodyWaits", answer("group_profile_result.xml", "u_getGroupProfile"), false, true, {}},
        IqCase{"addParticipant", iq("type='result' id='u_getAddParticipant'"), true, true,
               {"addParticipant(Add Participant successfully)", "complete(true,-,Add Participant successfully)"}},
        IqCase{"adminRemove", iq("type='result' id='u_getAdminRemoveParticipant'"), true, true,
               {"adminRemove(Participant removed successfully)", "complete(true,-,Participant removed successfully)"}},
        IqCase{"profileUpdate", iq("type='result' id='u_groupProfileUpdate'"), true, true,
               {"groupInfoUpdated(Group info updated successfully)", "complete(true,-,Group info updated successfully)"}},
        IqCase{"makeAdmin", iq("type='result' id='u_makeAdmin'"), true, true,
               {"makeAdmin(Admin updated successfully)", "complete(true,-,Admin updated successfully)"}},
        IqCase{"exit", iq("type='result' id='u_adminUserExitGroup'"), true, true,
               {"exit(Exited from the group successfully)", "complete(true,-,Exited from the group successfully)"}},
        IqCase{"deleteGroup", iq("type='result' id='u_deleteGroup' from='team@mix.chat.example'"), true, true,
               {"deleteGroup(Group deleted successfully)", "deleteLocally(team@mix.chat.example)",
                "complete(true,-,Group deleted successfully)"}},
        IqCase{"getGroups", answer("groups_result.xml", "u_getGroups"), true, true,
               {"groups(2,Got groups successfully)", "complete(true,-,Got groups successfully)"}},
        IqCase{"confirmNobodyWaits", iq("type='result' id='u_makeAdmin'"), false, true, {}},
        IqCase{"participantsWithATypingKey", participants("u_groupTyping"), true, true,
               {"participants(2,team1@mix.chat.example)", "complete(true,-,<none>)"}},
        IqCase{"participantsWaiting", participants("p1"), true, true,
               {"participants(2,team1@mix.chat.example)", "complete(true,-,<none>)"}},
        // A list nobody asked for is dropped (it would rewrite stored profiles).
        IqCase{"participantsNobodyAskedFor", participants("p1"), false, true, {}},
        IqCase{"typing", iq("type='result' id='u_groupTyping'"), true, true, {"complete(true,-,Typing Status Success)"}},
        IqCase{"gone", iq("type='result' id='u_groupGone'"), true, true, {"complete(true,-,Typing Gone Success)"}},
        IqCase{"singlePieceHasNoKey", iq("type='result' id='__makeAdmin'"), true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PingCase {
  // Only labels failures here, as these rows run in a loop and not as gtest parameters.
  const char* name;
  std::string xml;
  bool answered;  // with an empty result, else with service-unavailable
};

// Pings are answered in one place, through the stream: only a "get" with <ping/> in "urn:xmpp:ping"
// gets a result (and re-arms the reconnect timer); a request waiting under the same id is left alone.
TEST_F(InboundTest, OnlyAGetPingIsAnsweredWithAResult) {
  // "pingAndQuery" shows that the ping decides even when a roster query stands beside it. The last
  // two rows each change one thing, the type or the namespace, and that is enough to turn the
  // result into an error.
  const PingCase cases[] = {
      {"getPing", iq("type='get' id='p9' from='chat.example'", "<ping xmlns='urn:xmpp:ping'/>"), true},
      {"pingAndQuery", iq("type='get' id='p9' from='chat.example'", "<ping xmlns='urn:xmpp:ping'/><query xmlns='jabber:iq:roster'/>"), true},
      {"setPing", iq("type='set' id='p9' from='chat.example'", "<ping xmlns='urn:xmpp:ping'/>"), false},
      {"otherNamespace", iq("type='get' id='p9' from='chat.example'", "<ping xmlns='other'/>"), false},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so a timer found at the end was armed by this stanza and not by an
    // earlier one.
    manager->invalidateReconnectionTimer();
    // Delivered through the stream, not by calling the router, because that is where pings are
    // answered.
    stream->deliver(c.xml);
    // An empty sync on the serial queue returns once the work queued before it is done. The main
    // loop is pumped second, so that it also runs what this work posted to it. In the opposite
    // order such work could still be waiting when the checks start.
    platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
    platform::MainLoop::runUntilIdle();
    const auto sent = stream->sentCopy();
    ASSERT_FALSE(sent.empty()) << c.name;
    // The last stanza sent belongs to this row, since rows are handled one at a time and earlier
    // answers come before it.
    const auto answer = XmlElement::parse(sent.back());
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->attributeValue("type"), c.answered ? "result" : "error") << c.name;
    EXPECT_EQ(answer->attributeValue("id"), "p9");
    // The answer goes back to the sender with the same id, which is how the other side matches it
    // to its request.
    EXPECT_EQ(answer->attributeValue("to"), "chat.example");
    if (c.answered) {
      EXPECT_TRUE(answer->elements().empty()) << c.name;
    } else {
      // Searched as text because the condition sits inside the <error> element and is not a direct
      // child of the answer.
      EXPECT_NE(sent.back().find("<service-unavailable"), std::string::npos) << c.name;
    }
    // The timer is armed for a real ping and must stay off for a refused one.
    EXPECT_EQ(manager->hasReconnectionTimer(), c.answered) << c.name;
  }
}

// Covers the acknowledgement, which the tables cannot show because they compare only the
// recorder's log. The sent stanzas are read straight after the call with nothing pumped in
// between, so the result has to go out before handleIq returns.
TEST_F(InboundTest, BlockingPushIsAnswered) {
  router->handleIq(parsed(iq("type='set' id='b7'", "<block xmlns='urn:xmpp:blocking'><item jid='a@chat.example'/></block>")));
  const auto sent = stream->sentCopy();
  ASSERT_FALSE(sent.empty());
  // The input uses single quotes and the serialised answer double quotes, so these searches cannot
  // match the push itself.
  EXPECT_NE(sent.back().find("type=\"result\""), std::string::npos);
  EXPECT_NE(sent.back().find("id=\"b7\""), std::string::npos);
}

TEST_F(InboundTest, WithoutTheIqManagerResultsStayPending) {
  // Taking the manager away checks that the router holds back: it refuses the stanza, reports
  // nothing and does not use up the completion.
  router->setIqManager(nullptr);
  pending("abc-blocklist");
  EXPECT_FALSE(router->handleIq(parsed(iq("type='result' id='abc-blocklist'"))));
  EXPECT_TRUE(recorder->log().empty());
  // A count of 1 shows that the request is still registered, so it was neither completed nor lost.
  EXPECT_EQ(manager->pendingCallbackCount(), 1u);
}

// ---------------------------------------------------------------- group events

struct EventCase {
  const char* name;
  std::string xml;
  // An empty list means that the message must be dropped without telling a delegate. The router's
  // return value is not part of these rows.
  std::vector<std::string> expected;
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// A fixture of its own, because a parameterised gtest class has one row type and events have
// neither a waiting completion nor a taken flag.
class GroupEvents : public InboundTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(GroupEvents, ReachTheGroupDelegate) {
  // Events arrive as messages, so they enter by routeReceivedMessage and not by handleIq.
  router->routeReceivedMessage(parsed(GetParam().xml));
  EXPECT_EQ(recorder->log(), GetParam().expected);
}

// Attributes of a genuine group message: sent by the group and addressed to this account. Rows
// that must be dropped replace them, either with a peer as sender or without the "to".
const std::string kG = "from='team@mix.chat.example' to='me@chat.example' id='s1'";
// Kept apart so that a row can leave it out. "adminRemoveWithoutTimestamp" is the removal without
// this element and is dropped, while "groupDelete" is reported without one.
const std::string kT = "<timestamp time='1700000000000000'/>";
const std::string kRetract =
    "<event><items><item id='pub1' publisher='alice@chat.example' admin_user='carol'><jid>bob@chat.example</jid></item>"
    "<retract id='r1'/></items></event>";
// Serves as the card of both the publisher and the participant in added(). The expected lines show
// JIDs and roles, not values from the card.
const std::string kCard = "<vCard xmlns='vcard-temp'><nickName>R/Iz9c9APe3u69lMUQ/epg==</nickName><image>i</image>"
                          "<thumbImage>t</thumbImage><mobileNumber>3/O9tmdXC45F8EtUOAtofA==</mobileNumber>"
                          "<status>s</status><email>TCeUVWh7P6R2WPFQ0MDujHR7uQMbyJ8Z6oO/0Hgbne0=</email></vCard>";
// The publisher is fixed as alice, so the participant argument decides the role: bob is reported
// as "member", alice adding herself as "admin". The create argument is pasted in as a raw
// attribute: group_create='y' gives "created", an empty string gives "joined".
std::string added(const std::string& participant, const std::string& create) {
  return "<event><items node='urn:xmpp:mix:nodes:participants'><item id='it1' " + create +
         "><publisher item_id='pi' jid='alice@chat.example'>" + kCard + "</publisher><participant jid='" + participant +
         "' nick='n'>" + kCard + "</participant></item></items></event>";
}
// The message counterpart of iq(), with the same raw pasting of attributes and children.
std::string gm(const std::string& attrs, const std::string& children) {
  return "<message xmlns='jabber:client' " + attrs + ">" + children + "</message>";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupEvents,
    ::testing::Values(
        EventCase{"adminRemove", gm(kG, kRetract + kT),
                  {"removedEvent(alice@chat.example,bob@chat.example,r1,carol@chat.example)"}},
        EventCase{"adminRemoveWithoutTimestamp", gm(kG, kRetract), {}},
        EventCase{"adminRemoveFromAPeerDropped",
                  gm("from='mallory@chat.example' id='s1'", kRetract + kT), {}},
        EventCase{"groupDelete", gm(kG, "<groupdelete type='user_delete_group' group_id='team'/>"),
                  {"groupDeletedEvent(team,team@mix.chat.example)"}},
        EventCase{"groupDeleteNamingAnotherGroupDropped",
                  gm(kG, "<groupdelete type='user_delete_group' group_id='other'/>"), {}},
        EventCase{"userAddedGroupCreated", gm(kG, added("bob@chat.example", "group_create='y'") + kT),
                  {"userAdded(bob@chat.example,alice@chat.example,member,stream,created)"}},
        EventCase{"userAddedByThemselvesIsAdmin", gm(kG, added("alice@chat.example", "") + kT),
                  {"userAdded(alice@chat.example,alice@chat.example,admin,stream,joined)"}},
        EventCase{"retractAndParticipantsIsARemoval",
                  gm(kG, "<event><items node='urn:xmpp:mix:nodes:participants'><item id='pub1' publisher='alice@chat.example'><jid>bob@chat.example</jid></item><retract id='r1'/></items></event>" + kT),
                  {"removedEvent(alice@chat.example,bob@chat.example,r1,)"}},
        EventCase{"groupInfo",
                  gm(kG, "<event><info status='group_profile_updated' done_by='alice@chat.example'><vCard><nickName>Team</nickName><image>img</image></vCard></info></event>" + kT),
                  {"groupInfoEvent(alice@chat.example,Team,img)"}},
        EventCase{"newAdmin",
                  gm(kG, "<event><info status='new_admin_added' done_by='alice@chat.example' new_admin='bob@chat.example'/></event>" + kT),
                  {"makeAdminEvent(alice@chat.example,bob@chat.example)"}},
        EventCase{"newAdminWithoutTo",
                  gm("from='team@mix.chat.example' id='s1'", "<event><info status='new_admin_added' done_by='a' new_admin='b'/></event>" + kT),
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::inboundtest
