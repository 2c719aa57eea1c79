// Inbound messages through the router: one table for ordinary messages and one for carbons,
// (stanza) -> (delegate calls and notifications, in order).
#include <regex>

#include "inbound_test_support.h"

namespace quorvane::inboundtest {
namespace {

// One row of a table: the stanza to route and the complete log it must leave. Both test bodies
// compare the whole vector, so an extra call, a missing call or a changed order fails the row, and
// an empty list states that the stanza must reach no delegate at all.
struct Case {
  // Becomes the last part of the test's name through the lambda at the end of each table, so it
  // has to be unique within its table and made of letters and digits only.
  const char* name;
  std::string xml;
  // Lines exactly as Recorder formats them. An absent optional shows as "-" while an empty string
  // shows as nothing, so cleared(-,-,-,) means three absent values followed by an empty last id.
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The digits come back unchanged in the expected lines. Chat messages and receipts that lack the
// element are expected to be dropped, as singleWithoutTimestamp and deliveredWithoutTimestamp
// show, so a row that leaves it out by mistake would get an empty log.
const std::string kTs = "<timestamp xmlns='urn:xmpp:time' time='1700000000000000'/>";
// The delivered and recall rows with 'urn:other' in its place expect nothing, so for those
// elements the namespace counts as well as the name. The calllog, clear_all and delete_message
// rows carry no namespace of their own and still expect a call.
const std::string kR = "urn:xmpp:receipts";

// Plain concatenation without escaping: values inside attrs need single quotes, and a prefix such
// as "type='chat' id='m1' " must keep its trailing space before kAlice is appended. Children
// without an xmlns inherit jabber:client, which is how a bare composing element is read. Setting
// the namespace here also brings an inner message back to jabber:client when carbon() nests it in
// the forwarding namespace.
std::string msg(const std::string& attrs, const std::string& children) {
  return "<message xmlns='jabber:client' " + attrs + ">" + children + "</message>";
}

// A suite of its own, apart from Carbons, so that both tables can use the same row name, as they
// do with webLogout. The base fixture is built anew for each row, so no log or delegate carries
// over.
class Messages : public InboundTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Messages, ReachTheirDelegates) {
  // The log is read straight after this call and the main loop is not run in between. A delegate
  // call that was merely queued there would be absent from the log, so the rows also require
  // delivery before routing returns.
  router->routeReceivedMessage(parsed(GetParam().xml));
  EXPECT_EQ(recorder->log(), GetParam().expected);
}

const std::string kAlice = "from='alice@chat.example/phone' to='me@chat.example/Mobile-test0001'";
// The server speaks as the bare domain, with no user part. Blocks, clears, favourites, archive
// changes and logouts are expected to take effect from this sender.
const std::string kServer = "from='chat.example' to='me@chat.example'";
// The counterpart of kServer: same domain, but with a user part and a resource. Every row that
// uses it expects an empty log, which shows that being on the right domain is not enough to issue
// server events or to pass a group message.
const std::string kMallory = "from='mallory@chat.example/x' to='me@chat.example'";
const std::string kGroup = "from='team@mix.chat.example/1' to='me@chat.example'";
const std::string kMix = "<mix xmlns='urn:xmpp:mix:core:0'><submission-id>sub1</submission-id><jid>bob@chat.example</jid></mix>";

// Several rows fix which branch wins when a stanza fits more than one. A chat state beside a body
// gives only the typing call, and an error stanza loses its chat state unless that names a group.
// Comma lists are split in most places, so id='a,b' gives [a,b], but clear_all of call logs passes
// "c1,c2" on whole as the last id with an empty list. An acknowledge is logged as status 2,
// delivered as 3 and seen as 4. In a call payload the user's own address is taken out of users,
// and lists with another name count as invitees.
INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        // chat states
        Case{"composing", msg(kAlice, "<composing xmlns='http://jabber.org/protocol/chatstates'/>"),
             {"typing(alice@chat.example,composing)"}},
        Case{"gone", msg(kAlice, "<gone xmlns='http://jabber.org/protocol/chatstates'/>"),
             {"typing(alice@chat.example,gone)"}},
        Case{"bodyAndComposingIsTypingOnly", msg("type='chat' id='m1' " + kAlice, "<composing/><body>x</body>" + kTs),
             {"typing(alice@chat.example,composing)"}},
        Case{"errorComposingDropped", msg("type='error' " + kAlice, "<composing/>"), {}},
        Case{"errorGroupComposingKept", msg("type='error' " + kAlice, "<composing group_id='team'/>"),
             {"groupTyping(team,alice@chat.example,composing)"}},
        Case{"composingFromNoJid", msg("from='chat.example'", "<composing/>"), {}},
        // one-to-one chat messages
        Case{"single", msg("type='chat' id='m1' " + kAlice, "<body>BODY</body>" + kTs),
             {"single(m1,alice@chat.example,BODY,1700000000000000,)"}},
        Case{"singleError", msg("type='error' id='m1' " + kAlice, "<body>BODY</body>" + kTs), {}},
        Case{"singleWithoutTimestamp", msg("type='chat' id='m1' " + kAlice, "<body>BODY</body>"), {}},
        Case{"singleWithoutType", msg("id='m1' " + kAlice, "<body>BODY</body>" + kTs), {}},
        Case{"singleUnknownType", msg("type='shout' id='m1' " + kAlice, "<body>BODY</body>" + kTs), {}},
        Case{"singleWithoutId", msg("type='chat' " + kAlice, "<body>BODY</body>" + kTs), {}},
        Case{"singleOtherDomain", msg("type='chat' id='m1' from='alice@elsewhere.org'", "<body>B</body>" + kTs), {}},
        // group chat messages
        Case{"group", msg("type='groupchat' id='svc1' " + kGroup, "<body>BODY</body>" + kMix + kTs),
             {"group(sub1,bob@chat.example,team@mix.chat.example,BODY,1700000000000000)"}},
        Case{"groupWithoutSubmissionId",
             msg("type='groupchat' id='svc1' " + kGroup, "<body>B</body><mix><jid>bob@chat.example</jid></mix>" + kTs), {}},
        Case{"groupFromAPeerDropped", msg("type='chat' id='m1' " + kMallory, "<body>B</body>" + kMix + kTs), {}},
        Case{"groupErrorDropped", msg("type='error' id='m1' " + kGroup, "<body>B</body>" + kMix + kTs), {}},
        Case{"delayedMixWithBodyIsAGroupMessage",
             msg("type='groupchat' " + kGroup, "<delay xmlns='urn:xmpp:delay'/><body>B</body>" + kMix + kTs),
             {"group(sub1,bob@chat.example,team@mix.chat.example,B,1700000000000000)"}},
        Case{"delayedMixWithoutBody", msg(kGroup, "<delay xmlns='urn:xmpp:delay'/>" + kMix + kTs), {}},
        // acknowledgements of the server
        Case{"recallAcknowledge", msg(kServer, "<acknowledge xmlns='" + kR + "' type='recall' id='a,b'/>"),
             {"recalled([a,b],,)"}},
        Case{"recallAcknowledgeFromAPeerDropped", msg(kMallory, "<acknowledge xmlns='" + kR + "' type='recall' id='a'/>"),
             {}},
        Case{"acknowledge", msg(kServer, "<acknowledge xmlns='" + kR + "' type='acknowledge' id='m1' sent_to='bob@chat.example'/>"),
             {"sentStatus(bob@chat.example,m1,2,-)"}},
        Case{"acknowledgeDeliveredIsAReceivedStatus",
             msg("from='me@chat.example/web'", "<acknowledge xmlns='" + kR + "' type='delivered' id='m1' sent_to='bob@chat.example'/>"),
             {"receivedStatus(bob@chat.example,m1,3,me@chat.example)"}},
        Case{"acknowledgeWithoutSentTo", msg(kServer, "<acknowledge xmlns='" + kR + "' type='seen' id='m1'/>"), {}},
        // receipts of a peer
        Case{"delivered", msg(kAlice, "<delivered xmlns='" + kR + "' id='m1'/>" + kTs),
             {"sentStatus(alice@chat.example,m1,3,1700000000000000)"}},
        Case{"seen", msg(kAlice, "<seen xmlns='" + kR + "' id='m1'/>" + kTs),
             {"sentStatus(alice@chat.example,m1,4,1700000000000000)"}},
        Case{"deliveredWithoutTimestamp", msg(kAlice, "<delivered xmlns='" + kR + "' id='m1'/>"), {}},
        Case{"deliveredOtherNamespace", msg(kAlice, "<delivered xmlns='urn:other' id='m1'/>" + kTs), {}},
        // events of the server
        Case{"userBlocked", msg(kServer, "<userblocked xmlns='" + kR + "' blocked_user='eve' type='block_user'/>"),
             {"blockedMe(eve@chat.example)"}},
        Case{"userUnblocked", msg(kServer, "<userblocked xmlns='" + kR + "' blocked_user='eve' type='unblock_user'/>"),
             {"unblockedMe(eve@chat.example)"}},
        Case{"userBlockedWithoutType", msg(kServer, "<userblocked xmlns='" + kR + "' blocked_user='eve'/>"), {}},
        Case{"userBlockedFromAPeerDropped",
             msg(kMallory, "<userblocked xmlns='" + kR + "' blocked_user='eve' type='block_user'/>"), {}},
        Case{"clearGroupChat",
             msg(kServer, "<messageclear xmlns='" + kR + "' type='clear_message' remove_message_user='team' chat_type='groupchat' favourite='1' delete_type='0' last_msg_id='m9'/>"),
             {"cleared(team@mix.chat.example,1,0,m9)"}},
        Case{"clearSingleChat",
             msg(kServer, "<messageclear xmlns='" + kR + "' type='clear_message' remove_message_user='bob' chat_type='chat'/>"),
             {"cleared(bob@chat.example,-,-,)"}},
        Case{"clearWithoutUserStillCalls", msg(kServer, "<messageclear xmlns='" + kR + "' type='clear_message'/>"),
             {"cleared(-,-,-,)"}},
        Case{"clearFromAPeerDropped",
             msg(kMallory, "<messageclear xmlns='" + kR + "' type='clear_message' remove_message_user='bob'/>"), {}},
        Case{"calllogSome", msg(kServer, "<messageclear type='calllog' status='clear_message' calllog_ids='c1,c2'/>"),
             {"calllogCleared(,some,,[c1,c2])"}},
        Case{"calllogAll", msg(kServer, "<messageclear type='calllog' status='clear_all' calllog_ids='c1,c2'/>"),
             {"calllogCleared(,all,c1,c2,[])"}},
        Case{"calllogWithoutIds", msg(kServer, "<messageclear type='calllog' status='clear_all'/>"), {}},
        Case{"clearAll", msg(kServer, "<messageclear type='clear_all'/>"), {"clearAll"}},
        Case{"clearAllFromAPeerDropped", msg(kMallory, "<messageclear type='clear_all'/>"), {}},
        Case{"deleteMessages", msg("", "<messageclear type='delete_message' message_ids='a,b' chat_type='chat'/>"),
             {"deleted([a,b])"}},
        Case{"deleteMessagesWithoutChatType", msg("", "<messageclear type='delete_message' message_ids='a'/>"), {}},
        Case{"recallByAPeerNamesThePeer", msg("type='chat' " + kAlice, "<recall xmlns='" + kR + "' id='m1'/>"),
             {"recalled([m1],alice@chat.example,alice@chat.example)"}},
        Case{"recallOtherNamespace", msg("type='chat' " + kAlice, "<recall xmlns='urn:other' id='m1'/>"), {}},
        Case{"favouriteSet", msg(kServer, "<favourite xmlns='" + kR + "' type='set_favourite_message' message_id='m1'/>"),
             {"favourite(m1,true,false)"}},
        Case{"favouriteUpdate", msg(kServer, "<favourite xmlns='" + kR + "' type='update_favourite_message' message_id='m1'/>"),
             {"favourite(m1,false,false)"}},
        Case{"favouriteDeleteAll", msg(kServer, "<favourite type='delete_favourite_message'/>"),
             {"favourite(,false,true)"}},
        Case{"favouriteFromAPeerDropped",
             msg(kMallory, "<favourite xmlns='" + kR + "' type='set_favourite_message' message_id='m1'/>"), {}},
        Case{"callPayload",
             msg(kAlice, "<mediacall call_status='calling' call_type='audio' room_id='r1'><users><u>a@chat.example</u><u>me@chat.example</u><u>b@chat.example</u></users><invite><u>c@chat.example</u></invite></mediacall>"),
             {R"(call{"Jid":"alice@chat.example","call_status":"calling","call_type":"audio","invite":["c@chat.example"],"room_id":"r1","users":["a@chat.example","b@chat.example"]})"}},
        Case{"callPayloadOtherListsAreInvitees",
             msg(kAlice, "<mediacall><guests><u>c@chat.example</u></guests></mediacall>"),
             {R"(call{"Jid":"alice@chat.example","invite":["c@chat.example"],"room_id":"","users":[]})"}},
        Case{"archive", msg(kServer, "<archive type='update_archive_chat' archive_status='1' to_user='bob@chat.example'/>"),
             {"archive(bob@chat.example,true)"}},
        Case{"archiveNotNumeric", msg(kServer, "<archive type='update_archive_chat' archive_status='yes'/>"),
             {"archive(,false)"}},
        Case{"archiveFromAPeerDropped", msg(kMallory, "<archive type='update_archive_chat' archive_status='1'/>"), {}},
        Case{"userSettings", msg(kServer, "<user_settings type='user_settings' archive='0'/>"), {"archiveSettings(false)"}},
        Case{"webLogout", msg(kServer, "<logout socket_id='s1'/>"), {"webLogout(s1)"}},
        Case{"logoutEmptySocketIsAccountLogout", msg(kServer, "<logout socket_id=''/>"), {"logout(true)"}},
        Case{"logoutFromAPeerDropped", msg(kMallory, "<logout/>"), {}},
        Case{"adminBlock", msg(kServer, "<admin_block block_status='1' jid='bob@chat.example' chat_type='chat'/>"),
             {"adminBlock(1,bob@chat.example,chat)"}},
        Case{"adminBlockIncompleteStops", msg(kServer, "<admin_block block_status='1'/>"), {}},
        Case{"userDeleted", msg(kServer, "<user_deleted xmlns='jabber:iq:user_activities' user='bob@chat.example/x'/>"),
             {"accountDeleted(bob@chat.example)"}},
        Case{"userDeletedOtherDomain", msg(kServer, "<user_deleted xmlns='jabber:iq:user_activities' user='bob@else.org'/>"),
             {}},
        Case{"userDeletedFromAPeerDropped",
             msg(kMallory, "<user_deleted xmlns='jabber:iq:user_activities' user='bob@chat.example'/>"), {}},
        Case{"registerUpdateNamesTheSender",
             msg(kAlice, "<register_update xmlns='urn:xmpp:register_update' status='register_update'/>"),
             {"registerUpdate(alice@chat.example)"}},
        Case{"registerUpdateOtherStatusGoesOn",
             msg(kAlice, "<register_update xmlns='urn:xmpp:register_update' status='other'/>"), {}},
        Case{"unknownMessage", msg(kAlice, "<something/>"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps a complete message the way a carbon copy arrives: message, then the direction element,
// then forwarded, then the inner message. The direction, "sent" or "received", names both the
// opening and the closing tag. The wrapper goes from the user's bare address to this device, so
// the real sender and recipient must be given in the inner message.
std::string carbon(const std::string& direction, const std::string& inner, const std::string& wrapperAttrs = "") {
  // wrapperAttrs lands after from and to, so it may add type='error' but must not repeat either of
  // them, since a doubled attribute is not well-formed XML. When it is empty, a harmless space
  // remains before the bracket.
  return "<message xmlns='jabber:client' from='me@chat.example' to='me@chat.example/Mobile-test0001' " +
         wrapperAttrs + "><" + direction + " xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>" +
         inner + "</forwarded></" + direction + "></message>";
}

// A forwarded chat message needs this marker: chatWithoutArchivedIgnored differs from the accepted
// rows by leaving it out and expects nothing. The typing, receipt, recall and call rows do without
// it and still reach their delegates. Its id appears in no expected line.
const std::string kArchived = "<archived xmlns='urn:xmpp:mam:tmp' id='x'/>";

// Uses the same fixture and the same comparison as Messages; what differs is that each stanza is a
// wrapper whose payload sits in the forwarded message.
class Carbons : public InboundTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Carbons, ReachTheirDelegates) {
  // Goes in through the same entry point as an ordinary message, so the router itself has to
  // recognise the wrapper.
  router->routeReceivedMessage(parsed(GetParam().xml));
  EXPECT_EQ(recorder->log(), GetParam().expected);
}

// The second field of a carbon line is the chat and the third the author: a message sent to bob
// gives bob, me, while one received from bob gives bob, bob. Direction matters for other payloads
// too, since a sent recall is credited to the user and a received one to the peer, and the user's
// own seen receipt is ignored. The remix row guards against taking an address for a group because
// it merely contains "mix". A logout in a carbon acts only when it names a socket.
INSTANTIATE_TEST_SUITE_P(
    Table, Carbons,
    ::testing::Values(
        Case{"sentChat",
             carbon("sent", msg("type='chat' id='m1' from='me@chat.example/web' to='bob@chat.example'",
                                "<body>B</body>" + kArchived + kTs)),
             {"carbon(m1,bob@chat.example,me@chat.example,B,1700000000000000)"}},
        Case{"receivedChat",
             carbon("received", msg("type='chat' id='m1' from='bob@chat.example/p' to='me@chat.example/web'",
                                    "<body>B</body>" + kArchived + kTs)),
             {"carbon(m1,bob@chat.example,bob@chat.example,B,1700000000000000)"}},
        Case{"remixIsNoGroup",
             carbon("sent", msg("type='chat' id='m1' from='me@chat.example/web' to='remix@chat.example'",
                                "<body>B</body>" + kArchived + kTs)),
             {"carbon(m1,remix@chat.example,me@chat.example,B,1700000000000000)"}},
        Case{"receivedGroup",
             carbon("received", msg("type='groupchat' id='svc' from='team@mix.chat.example/1' to='me@chat.example'",
                                    "<body>B</body>" + kMix + kArchived + kTs)),
             {"carbon(sub1,team@mix.chat.example,bob@chat.example,B,1700000000000000)"}},
        Case{"sentGroup",
             carbon("sent", msg("type='groupchat' id='m1' from='me@chat.example/web' to='team@mix.chat.example'",
                                "<body>B</body>" + kArchived + kTs)),
             {"carbon(m1,team@mix.chat.example,me@chat.example,B,1700000000000000)"}},
        Case{"chatWithoutArchivedIgnored",
             carbon("received", msg("type='chat' id='m1' from='bob@chat.example' to='me@chat.example'", "<body>B</body>" + kTs)),
             {}},
        Case{"errorWrapperIgnored",
             carbon("received", msg("type='chat' id='m1' from='bob@chat.example' to='me@chat.example'",
                                    "<body>B</body>" + kArchived + kTs),
                    "type='error'"),
             {}},
        Case{"typing", carbon("received", msg("from='bob@chat.example/p'", "<composing/>")),
             {"typing(bob@chat.example,composing)"}},
        Case{"receivedDelivered",
             carbon("received", msg("from='bob@chat.example/p'", "<delivered xmlns='" + kR + "' id='m1'/>" + kTs)),
             {"sentStatus(bob@chat.example,m1,3,1700000000000000)"}},
        Case{"ownDeliveredIgnored",
             carbon("sent", msg("from='me@chat.example/web' to='bob@chat.example'", "<seen xmlns='" + kR + "' id='m1'/>" + kTs)),
             {}},
        Case{"sentRecallIsTheUsersOwn",
             carbon("sent", msg("from='me@chat.example/web' to='bob@chat.example'", "<recall xmlns='" + kR + "' id='m1,m2'/>")),
             {"recalled([m1,m2],me@chat.example,bob@chat.example)"}},
        Case{"receivedRecallIsThePeers",
             carbon("received", msg("from='bob@chat.example/p' to='me@chat.example'", "<recall xmlns='" + kR + "' id='m1'/>")),
             {"recalled([m1],bob@chat.example,bob@chat.example)"}},
        Case{"forwardedAcknowledgeFromAPeerDropped",
             carbon("received", msg("from='mallory@chat.example'",
                                    "<acknowledge xmlns='" + kR + "' type='acknowledge' id='m1' sent_to='x@chat.example'/>")),
             {}},
        Case{"callPayloadSenderFromTheWrapperWhenInnerHasNone",
             carbon("received", msg("", "<mediacall room_id='r'/>")),
             {R"(call{"Jid":"me@chat.example","invite":[],"room_id":"r","users":[]})"}},
        Case{"webLogout", carbon("sent", msg("from='me@chat.example/web'", "<logout socket_id='s1'/>")), {"webLogout(s1)"}},
        Case{"accountLogoutIgnored", carbon("sent", msg("from='me@chat.example/web'", "<logout/>")), {}},
        Case{"noForwardedMessage",
             "<message from='me@chat.example'><received xmlns='urn:xmpp:carbons:2'><composing/></received></message>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The callPayload rows show that the same kind of stanza is announced while the flag is false, so
// the empty log here comes down to the flag.
TEST_F(InboundTest, CallPayloadIsNotAnnouncedWhileBlockedByAdmin) {
  // Must come after the fixture's SetUp, which sets the flag to false, and before routing. That
  // same reset keeps the true value from reaching the next test.
  QorDefaults::setIsBlockedByAdmin(true);
  router->routeReceivedMessage(parsed(msg(kAlice, "<mediacall room_id='r'/>")));
  // The notification observer writes into this log as well, so emptiness covers the notification
  // along with the delegate calls.
  EXPECT_TRUE(recorder->log().empty());
}

// Takes the path of logoutEmptySocketIsAccountLogout with the attribute missing instead of empty,
// and adds the state of the connection manager to the check.
TEST_F(InboundTest, AccountLogoutStopsTheReconnectTimerBeforeTellingTheDelegate) {
  manager->initiateReconnectionTimer();
  // The main loop is host-pumped and runs nothing by itself, so anything the manager queued while
  // starting the timer is run here, before the logout arrives.
  platform::MainLoop::runUntilIdle();
  router->routeReceivedMessage(parsed(msg(kServer, "<logout/>")));
  EXPECT_FALSE(manager->hasReconnectionTimer());
  // The true is the deleteAccount argument of didReceiveLogout. Comparing the whole log also makes
  // sure that the delegate is told once.
  EXPECT_EQ(recorder->log(), std::vector<std::string>{"logout(true)"});
}

// Here the timestamp element is present but has no time, unlike deliveredWithoutTimestamp, where
// the element is missing and the receipt is dropped.
TEST_F(InboundTest, DeliveredReceiptWithoutTimeGetsTheLocalDefaultTime) {
  router->routeReceivedMessage(parsed(msg(kAlice, "<delivered xmlns='" + kR + "' id='m1'/><timestamp/>")));
  const auto log = recorder->log();
  // ASSERT rather than EXPECT, because the next line indexes log[0] and must not run on an empty
  // log.
  ASSERT_EQ(log.size(), 1u);
  // The local time cannot be known beforehand, so only its shape is checked: sixteen digits, as
  // many as in kTs, followed by ".0". regex_match has to cover the entire line, so extra text at
  // either end fails too.
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(sentStatus\(alice@chat\.example,m1,3,\d{16}\.0\))"))) << log[0];
}

// Checks that routing gets through when the delegate has been released by its owner, and that the
// message does not fall back to the delegate set before it.
TEST_F(InboundTest, AGoneDelegateIsSkipped) {
  auto other = std::make_shared<Recorder>();
  // Takes the place of the fixture's recorder for messages only; the other delegate roles stay
  // with that recorder.
  manager->setMessageDelegate(other);
  // Gives up the test's own reference before the stanza is routed, so from here on the test no
  // longer keeps the delegate alive.
  other.reset();
  // Has the form of the "single" row, which does produce a line when the recorder is still the
  // message delegate.
  router->routeReceivedMessage(parsed(msg("type='chat' id='m1' " + kAlice, "<body>B</body>" + kTs)));
  EXPECT_TRUE(recorder->log().empty());
}

}  // namespace
}  // namespace quorvane::inboundtest
