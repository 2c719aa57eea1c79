// The local back end's XMPP side on its own, with plain libstrophe clients: stanza sent -> stanzas
// received, with the stamps and sender addresses the library checks. One server (XMPP side only,
// passwords compared as stored) is shared by the tests of this file; each test makes its own users.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "integration/xmpp/login_record.h"
#include "strophe_client.h"

namespace {
using qortest::DevServer;
using qortest::StropheClient;
using qortest::withChild;
using qortest::withId;
using quorvane::XmlElement;

// Namespace of both the receipts clients send and the acknowledgements the server answers with. It
// goes into child() next to the element name. The receipt test and its stanza text spell the same
// namespace out by hand, so a change here has to be made there too.
constexpr char kReceipts[] = "urn:xmpp:receipts";

// The server is built on the first call, not at program start, so a run filtered down to tests
// with a server of their own never starts this one. The helpers below reach it through this
// function, and it lives until the process ends.
DevServer& server() {
  static DevServer s({.keyMaterial = "", .xmppOnly = true});
  // Asked on each call and not just at construction, so a server found stopped by a later test is
  // started again instead of leaving that test's logins to fail.
  if (!s.running()) s.start();
  return s;
}

// Fresh user ids per test: "<name><n>".
std::string fresh(const std::string& name) {
  // One counter serves every name, users and groups alike: the first test may get alice1 and bob2,
  // the next alice3. The numbers depend on which tests ran before, so a test must use the returned
  // id and never spell one out. Names passed in should not end in a digit, because "a1" with 1 and
  // "a" with 11 both give "a11".
  static int counter = 0;
  return name + std::to_string(++counter);
}

// Registers the account with the password "pw-" plus the id, which login() builds again from the
// id alone; the two must stay in step. Friends are given as finished ids, so a friend has to be
// made before the user who lists it.
std::string makeUser(const std::string& name, const std::vector<std::string>& friends = {}) {
  const std::string user = fresh(name);
  server().addAccount(user, "pw-" + user, friends);
  return user;
}

// Two sessions of one user that are open together need different resources, since the full JID is
// what tells them apart. Tests that log a user in twice therefore pass a resource themselves.
// Carbons are off unless asked for.
std::unique_ptr<StropheClient> login(const std::string& user, const std::string& resource = "Mobile-test0001",
                                     bool carbons = false) {
  auto c = std::make_unique<StropheClient>(server(), user, "pw-" + user, resource, true, carbons);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A client
  // that failed to log in is still returned, with the server's log already in the test output, and
  // the test goes on to its own checks.
  EXPECT_TRUE(c->loggedIn()) << user << "\n" << server().logTail();
  return c;
}

// The bare JID, such as alice3@<domain>. Where a check needs the address of one session, resource
// included, the tests use the client's full() instead.
std::string jid(const std::string& user) { return user + "@" + server().domain(); }

// The server's time stamp: microseconds with millisecond precision, close to now.
void expectServerTime(const XmlElement& stanza) {
  const XmlElement* stamp = stanza.child("timestamp", "urn:xmpp:timestamp");
  // A fatal failure in this helper ends the helper only; the calling test is marked failed but
  // carries on with its next line. Callers must therefore have checked the stanza itself for null
  // before passing it in.
  ASSERT_NE(stamp, nullptr) << stanza.toXml();
  const std::string time = stamp->attributeValue("time");
  // Sixteen digits of which the last three are zero: 1700000000123000 passes, 1700000000123456
  // does not. Checking the shape first also means that stoll below gets plain digits that fit a
  // long long, so it cannot throw.
  ASSERT_TRUE(std::regex_match(time, std::regex("[0-9]{13}000"))) << time;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // 600 * 1000 * 1000 microseconds is ten minutes, allowed in either direction because the
  // absolute difference is compared. That leaves room for a slow run while a stamp from another
  // day still fails.
  EXPECT_LT(std::llabs(std::stoll(time) - now), 600LL * 1000 * 1000) << time;
}

// Finds the server's answer by what is inside it: the inner id names the stanza being confirmed
// and the type says what was confirmed, "acknowledge" for a message, "delivered" or "seen" for a
// receipt, "recall" for a recall. The id of the outer stanza plays no part. The result can be
// null, so callers assert on it before reading from it.
const XmlElement* acknowledgement(StropheClient& c, const std::string& id, const std::string& type) {
  return c.await([&](const XmlElement& s) {
    const XmlElement* a = s.child("acknowledge", kReceipts);
    return a && a->attributeValue("id") == id && a->attributeValue("type") == type;
  });
}

// Builds a one-to-one text message without a "from", which the server fills in. The arguments are
// pasted into the XML unescaped, so they must not hold quotes, ampersands or angle brackets. The
// body is passed through as given, and the tests compare it with the same string on arrival.
std::string chat(const std::string& to, const std::string& id, const std::string& body) {
  return "<message type='chat' to='" + to + "' id='" + id +
         "'><chatcontent xmlns='urn:xmpp:content' message_type='text' broadcast_id='' broadcast_msgid=''/><body>" + body +
         "</body></message>";
}

TEST(DevserverXmpp, AChatMessageIsStampedAcknowledgedFromTheDomainAndCarbonedWithItsStamps) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  // Both of alice's sessions ask for carbons and are online before anything is sent: the first
  // sends and is acknowledged, the second exists only to receive the copy. Everything below
  // follows from the single message sent here.
  auto sender = login(alice, "Mobile-aaaa0001", true);
  auto otherDevice = login(alice, "Mobile-aaaa0002", true);
  auto receiver = login(bob);
  sender->send(chat(jid(bob), "m1", "Ym9keQ=="));

  const XmlElement* got = receiver->await(withId("m1"));
  ASSERT_NE(got, nullptr) << receiver->dump();
  // The sent text carried no sender. The server has to add the full JID of the session, not just
  // alice's bare one.
  EXPECT_EQ(got->attributeValue("from"), sender->full());
  EXPECT_EQ(got->attributeValue("type"), "chat");
  EXPECT_EQ(got->child("body")->text(), "Ym9keQ==");
  expectServerTime(*got);
  const XmlElement* archived = got->child("archived", "urn:xmpp:mam:tmp");
  ASSERT_NE(archived, nullptr) << got->toXml();
  // The archive mark on the delivered copy names the receiver's archive, so "by" is bob and not
  // alice.
  EXPECT_EQ(archived->attributeValue("by"), jid(bob));
  // A "mix" child is how the group tests recognise a group message, so a one-to-one message must
  // not carry one.
  EXPECT_EQ(got->child("mix"), nullptr);

  const XmlElement* ack = acknowledgement(*sender, "m1", "acknowledge");
  ASSERT_NE(ack, nullptr) << sender->dump();
  // The acknowledgement is the server's word and not bob's, so it comes from the bare domain; whom
  // the message went to is told by "sent_to" alone.
  EXPECT_EQ(ack->attributeValue("from"), server().domain());
  EXPECT_EQ(ack->child("acknowledge", kReceipts)->attributeValue("sent_to"), jid(bob));

  // The carbon wraps the original as sent, forwarded, message. Its outer sender is alice's own
  // bare JID, as message carbons require, so the stamps have to be looked for on the inner message
  // and not on the wrapper.
  const XmlElement* carbon = otherDevice->await(withChild("sent"));
  ASSERT_NE(carbon, nullptr) << otherDevice->dump();
  EXPECT_EQ(carbon->attributeValue("from"), jid(alice));
  const XmlElement* forwarded = carbon->child("sent")->child("forwarded")->child("message");
  ASSERT_NE(forwarded, nullptr);
  expectServerTime(*forwarded);
  EXPECT_NE(forwarded->child("archived", "urn:xmpp:mam:tmp"), nullptr) << forwarded->toXml();

  // The archive the REST side reads holds the message with the same time.
  std::ifstream archive(server().runDir() / "messages.jsonl");
  // The file is read once, without waiting, after the delivery, the acknowledgement and the carbon
  // have all been seen. A file that cannot be opened leaves the text empty and fails the search.
  // The search string has no space after the colon, so it relies on the line being written as
  // compact JSON.
  std::stringstream lines;
  lines << archive.rdbuf();
  EXPECT_NE(lines.str().find("\"id\":\"m1\""), std::string::npos) << lines.str();
}

// The name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores. The element is used twice, as the element sent and as the type expected
// in the confirmation.
struct ReceiptCase {
  const char* name;
  const char* element;
};

// The fixture has no state of its own; it is there to carry the parameter.
class DevserverReceipts : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(DevserverReceipts, AReceiptIsStampedAndConfirmedToItsSender) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  auto reader = login(bob);
  auto writer = login(alice);
  const std::string kind = GetParam().element;
  // Two ids are in play: r1 is this stanza's own and finds it at the writer, while m9 is the
  // message the receipt is about and finds the confirmation at the reader. No message m9 is ever
  // sent here, so the server is expected to pass a receipt on without looking for its message.
  reader->send("<message type='chat' to='" + jid(alice) + "' id='r1'><" + kind +
               " xmlns='urn:xmpp:receipts' id='m9' group_id='g1'/></message>");
  const XmlElement* got = writer->await(withId("r1"));
  ASSERT_NE(got, nullptr) << writer->dump();
  EXPECT_EQ(got->attributeValue("from"), reader->full());
  expectServerTime(*got);
  // The group id was set by the reader and has to reach the writer unchanged.
  EXPECT_EQ(got->child(kind, kReceipts)->attributeValue("group_id"), "g1");
  const XmlElement* confirmation = acknowledgement(*reader, "m9", kind);
  ASSERT_NE(confirmation, nullptr) << reader->dump();
  EXPECT_EQ(confirmation->attributeValue("from"), server().domain());
  EXPECT_EQ(confirmation->child("acknowledge", kReceipts)->attributeValue("sent_to"), jid(alice));
}

// The generator turns the cases into test names ending in /Delivered and /Seen, which is what a
// test filter has to use.
INSTANTIATE_TEST_SUITE_P(Kinds, DevserverReceipts,
                         ::testing::Values(ReceiptCase{"Delivered", "delivered"}, ReceiptCase{"Seen", "seen"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DevserverXmpp, AMessageToAnUnknownUserBouncesWithoutAcknowledgement) {
  const std::string alice = makeUser("alice");
  auto sender = login(alice);
  // No test makes an account of this name, and fresh() could not produce it, since it puts a
  // number at the end.
  sender->send(chat(jid("nobody-here"), "lost1", "eA=="));
  // The id alone is not enough, since the same id could stand on a stanza that is not an error;
  // only id and type together prove a bounce.
  const XmlElement* bounce = sender->await([](const XmlElement& s) {
    return s.attributeValue("id") == "lost1" && s.attributeValue("type") == "error";
  });
  ASSERT_NE(bounce, nullptr) << sender->dump();
  // find() looks at what has arrived and does not wait, so an absence means something only after a
  // round trip on the same stream: an acknowledgement sent before the answer would be in the list
  // by then. Without this line the check below could pass simply by being early. The other absence
  // checks in these tests rest on the same step.
  ASSERT_TRUE(sender->roundTrip(server().domain()));
  EXPECT_EQ(sender->find(withChild("acknowledge")), nullptr) << sender->dump();
}

TEST(DevserverXmpp, TwoUsersOfflineMessagesArriveInTheOrderSentAfterLogin) {
  // Bob gets an account but no session until the senders' block has ended, so all five messages
  // have to be kept for him.
  const std::string alice = makeUser("alice"), carol = makeUser("carol"), bob = makeUser("bob");
  {
    auto a = login(alice);
    auto c = login(carol);
    // The senders alternate, so the order can only come from the time of storing: sorting by
    // sender, or keeping order just within one stream, would give o1, o3, o5 and o2, o4 in
    // separate runs.
    const std::vector<std::pair<StropheClient*, std::string>> sent{
        {a.get(), "o1"}, {c.get(), "o2"}, {a.get(), "o3"}, {c.get(), "o4"}, {a.get(), "o5"}};
    // Each acknowledgement is awaited before the next send. Two streams have no order between
    // them, so without this wait o2 could be taken in before o1 and the expected order would be a
    // matter of luck.
    for (const auto& [client, id] : sent) {
      client->send(chat(jid(bob), id, "b2Zm"));
      ASSERT_NE(acknowledgement(*client, id, "acknowledge"), nullptr) << client->dump();  // stored, in this order
    }
  }
  auto b = login(bob);
  // Waits for the whole batch before looking at the order. The condition asks for exactly five, so
  // a message delivered twice and seen in the same look fails here as well.
  ASSERT_TRUE(StropheClient::waitFor([&] { return b->all(withChild("body")).size() == 5; })) << b->dump();
  std::vector<std::string> order;
  for (const auto* m : b->all(withChild("body"))) {
    order.push_back(m->attributeValue("id"));
    expectServerTime(*m);
    EXPECT_NE(m->child("archived", "urn:xmpp:mam:tmp"), nullptr);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"o1", "o2", "o3", "o4", "o5"}));
}

TEST(DevserverXmpp, ChatStatesAreNotStoredOffline) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  {
    auto a = login(alice);
    // The chat state goes first and an ordinary message follows on the same stream as a marker.
    // The marker's acknowledgement shows that the server has dealt with the state too, so bob's
    // login cannot overtake it.
    a->send("<message type='chat' to='" + jid(bob) +
            "' id='cs1'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
    a->send(chat(jid(bob), "after-state", "eA=="));
    ASSERT_NE(acknowledgement(*a, "after-state", "acknowledge"), nullptr);
  }
  auto b = login(bob);
  ASSERT_NE(b->await(withId("after-state")), nullptr) << b->dump();
  // The state was sent before the marker, so had it been stored it would have been delivered ahead
  // of it. Once the marker has arrived, no further wait is needed.
  EXPECT_EQ(b->find(withId("cs1")), nullptr) << b->dump();
}

TEST(DevserverXmpp, ARestartWithTheSameRunFolderKeepsAccountsAndOfflineMessages) {
  // A server of its own, because stopping the shared one would cut off the other tests. With
  // nobody else on it, plain user names cannot clash.
  DevServer own({.keyMaterial = "", .xmppOnly = true});
  own.addAccount("alice", "pw-alice");
  own.addAccount("bob", "pw-bob");
  own.start();
  {
    StropheClient a(own, "alice", "pw-alice");
    ASSERT_TRUE(a.loggedIn()) << own.logTail();
    a.send(chat("bob@" + own.domain(), "kept1", "a2VwdA=="));
    // The acknowledgement is what makes the stop below fair: the server has taken the message over
    // by then. The sender's session also ends with this block, before the server goes down.
    ASSERT_NE(acknowledgement(a, "kept1", "acknowledge"), nullptr) << a.dump();
  }
  // The same object is started again, so it works on the same run folder. No account is added
  // after the restart, so bob's login below rests only on what was kept from the first run.
  own.stop();
  own.start();
  StropheClient b(own, "bob", "pw-bob");
  ASSERT_TRUE(b.loggedIn()) << own.logTail();
  const XmlElement* kept = b.await(withId("kept1"));
  ASSERT_NE(kept, nullptr) << b.dump();
  expectServerTime(*kept);
}

// --- Group service ------------------------------------------------------------------------------

struct Group {
  std::string id, jid;
};

// Asks the group service to create a group under an id the client picks, and checks the answer.
// The request goes to the service's own address, since the group's address does not exist yet.
// Members are given as user ids and turned into JIDs here. The creator is not listed, yet becomes
// a member; an empty list makes a group of the creator alone.
Group createGroup(StropheClient& creator, const std::vector<std::string>& members) {
  // The id comes from the same counter as the users', for example g4, giving the address
  // g4@mix.<domain> and the request id g4_getCreateGroup.
  Group g{fresh("g"), ""};
  g.jid = g.id + "@mix." + server().domain();
  std::string participants;
  for (const auto& m : members) participants += "<participant>" + jid(m) + "</participant>";
  creator.send("<iq type='set' id='" + g.id + "_getCreateGroup' to='mix." + server().domain() +
               "'><query xmlns='jabber:iq:mixgroupchat' status='create_group' group_id='" + g.id +
               "'><profile><vCard xmlns='vcard-temp'><nickName>Team</nickName><image/></vCard></profile><participants>" +
               participants + "</participants></query></iq>");
  const XmlElement* result = creator.await(withId(g.id + "_getCreateGroup"));
  EXPECT_NE(result, nullptr) << creator.dump();
  // The function returns a value and so cannot stop on a missing answer. This test keeps the
  // checks from reading through null; the group is returned either way and the caller's next wait
  // will fail.
  if (result) {
    EXPECT_EQ(result->attributeValue("type"), "result") << result->toXml();
    const XmlElement* q = result->child("query");
    EXPECT_TRUE(q && q->attributeValue("group_id") == g.id) << result->toXml();
  }
  return g;
}

// Waits for the event that announces one member of one group. The group is matched by the stanza's
// sender and the member by the jid attribute, both bare JIDs. The predicate also runs on stanzas
// of other shapes, so each step down from event to participant allows for a missing child.
const XmlElement* memberAdded(StropheClient& c, const std::string& group, const std::string& member) {
  return c.await([&](const XmlElement& s) {
    if (s.attributeValue("from") != group) return false;
    const XmlElement* e = s.child("event");
    const XmlElement* items = e ? e->child("items") : nullptr;
    const XmlElement* item = items ? items->child("item") : nullptr;
    const XmlElement* p = item ? item->child("participant") : nullptr;
    return p && p->attributeValue("jid") == member;
  });
}

TEST(DevserverGroups, CreationSendsMemberEventsAndMessagesFanOutWithEchoAndAcknowledgement) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob"), carol = makeUser("carol");
  // All three are online before the group is created, so the member events reach them live and can
  // be awaited one by one.
  auto a = login(alice);
  auto b = login(bob);
  auto c = login(carol);
  const Group g = createGroup(*a, {bob, carol});

  // The creator's own event reaches the creator only; each other member's reaches everyone.
  const XmlElement* own = memberAdded(*a, g.jid, jid(alice));
  ASSERT_NE(own, nullptr) << a->dump();
  // The creator's event is the one that also marks the creation, through this attribute on its
  // item.
  EXPECT_EQ(own->child("event")->child("items")->child("item")->attributeValue("group_create"), "y");
  expectServerTime(*own);
  for (auto* client : {a.get(), b.get(), c.get()}) {
    ASSERT_NE(memberAdded(*client, g.jid, jid(bob)), nullptr) << client->dump();
    ASSERT_NE(memberAdded(*client, g.jid, jid(carol)), nullptr) << client->dump();
  }
  ASSERT_TRUE(b->roundTrip(server().domain()));
  // Looks through what bob has already received instead of calling memberAdded(), which would wait
  // for an event that must not come. The search includes the attribute names on both sides of
  // alice's JID, so that her JID elsewhere in an event does not match. It relies on toXml()
  // writing double quotes and on "nick" following "jid" directly.
  EXPECT_EQ(b->find([&](const XmlElement& s) {
    const XmlElement* e = s.child("event");
    return e && e->toXml().find("jid=\"" + jid(alice) + "\" nick") != std::string::npos;
  }),
            nullptr)
      << b->dump();

  a->send("<message type='normal' to='" + g.jid + "' id='gm1'><subject>text</subject><body>Z3JvdXA=</body></message>");
  // The sender is in this list on purpose: a group message comes back to its author as well. Each
  // copy is recognised by its "mix" child, because the id the author gave is looked for inside it,
  // in "submission-id".
  for (auto* client : {a.get(), b.get(), c.get()}) {
    const XmlElement* m = client->await([&](const XmlElement& s) { return s.child("mix") != nullptr; });
    ASSERT_NE(m, nullptr) << client->dump();
    EXPECT_EQ(m->attributeValue("from"), g.jid);
    EXPECT_EQ(m->attributeValue("type"), "normal");
    EXPECT_EQ(m->child("body")->text(), "Z3JvdXA=");
    // The stanza's sender is the group, so the author can only be learned from here, and as a bare
    // JID.
    EXPECT_EQ(m->child("mix")->child("jid")->text(), jid(alice));
    EXPECT_EQ(m->child("mix")->child("submission-id")->text(), "gm1");
    expectServerTime(*m);
  }
  const XmlElement* ack = acknowledgement(*a, "gm1", "acknowledge");
  ASSERT_NE(ack, nullptr) << a->dump();
  EXPECT_EQ(ack->attributeValue("from"), server().domain());
  // For a group message the acknowledgement names the group as recipient, not the members one by
  // one.
  EXPECT_EQ(ack->child("acknowledge", kReceipts)->attributeValue("sent_to"), g.jid);
}

TEST(DevserverGroups, ANonMemberIsRefusedAndGetsNoAcknowledgement) {
  const std::string alice = makeUser("alice"), mallory = makeUser("mallory");
  auto a = login(alice);
  auto m = login(mallory);
  // An empty member list leaves alice as the only member, so mallory has an account and a session
  // but no place in the group.
  const Group g = createGroup(*a, {});
  m->send("<message type='normal' to='" + g.jid + "' id='x1'><body>eA==</body></message>");
  const XmlElement* refused = m->await(withId("x1"));
  ASSERT_NE(refused, nullptr) << m->dump();
  EXPECT_EQ(refused->attributeValue("type"), "error");
  EXPECT_NE(refused->toXml().find("forbidden"), std::string::npos);
  ASSERT_TRUE(m->roundTrip(server().domain()));
  EXPECT_EQ(m->find(withChild("acknowledge")), nullptr);

  // One request to try as a non-member: its status and the children that go inside the query.
  struct Ask {
    const char* status;
    const char* extra;
  };
  // One request that reads and two that change the group. The address x@y needs no account, as the
  // refusal is expected because of who is asking, not because of whom the request names. Each gets
  // its own id, for example ask-make_admin, so an answer cannot be taken for that of another
  // request.
  for (const Ask& ask : {Ask{"get_participants", ""}, Ask{"add_participants", "<participants><participant>x@y</participant></participants>"},
                         Ask{"make_admin", "<participant>x@y</participant>"}}) {
    const std::string id = std::string("ask-") + ask.status;
    m->send("<iq type='set' id='" + id + "' to='" + g.jid + "'><query xmlns='jabber:iq:mixgroupchat' status='" +
            ask.status + "'>" + ask.extra + "</query></iq>");
    const XmlElement* answer = m->await(withId(id));
    ASSERT_NE(answer, nullptr) << ask.status;
    EXPECT_EQ(answer->attributeValue("type"), "error") << answer->toXml();
    EXPECT_NE(answer->toXml().find("forbidden"), std::string::npos) << answer->toXml();
  }
}

TEST(DevserverGroups, ParticipantsRecallTypingAndRemoval) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  auto a = login(alice);
  auto b = login(bob);
  const Group g = createGroup(*a, {bob});
  // Bob must know of his membership before he asks anything of the group. The steps of this test
  // build on each other, and he has to stay a member until the removal near the end.
  ASSERT_NE(memberAdded(*b, g.jid, jid(bob)), nullptr);

  b->send("<iq type='get' id='parts1' to='" + g.jid + "'><query xmlns='jabber:iq:mixgroupchat' status='get_participants'/></iq>");
  const XmlElement* parts = b->await(withId("parts1"));
  ASSERT_NE(parts, nullptr);
  const XmlElement* q = parts->child("query");
  ASSERT_NE(q, nullptr) << parts->toXml();
  const XmlElement* v = q->child("groupinfo")->child("vCard");
  // createGroup() sent only a nickname and an image, so the thumbnail field is one the service
  // adds by itself.
  for (const char* field : {"nickName", "image", "thumbImage"}) EXPECT_NE(v->child(field), nullptr) << field;
  // Collected into a map so that the comparison does not depend on the order in which the service
  // lists the participants. The creator is expected with "o" and the added member with "m".
  std::map<std::string, std::string> affiliation;
  for (const auto* p : q->child("participants")->elements("participant")) {
    affiliation[p->child("jid")->text()] = p->child("affiliation")->text();
    EXPECT_EQ(p->child("itemid")->text().size(), 24u);
    EXPECT_NE(p->child("user_profile")->child("vCard"), nullptr);
  }
  EXPECT_EQ(affiliation, (std::map<std::string, std::string>{{jid(alice), "o"}, {jid(bob), "m"}}));

  // Typing reaches the other member from the typist's full JID, with the group JID.
  a->send("<iq type='set' id='abc_groupTyping' to='" + g.jid +
          "'><query xmlns='jabber:iq:mixgroupchat' status='composing'><no-store xmlns='urn:xmpp:hints'/></query></iq>");
  // The notice went out as an iq to the group but is recognised here by its child element alone,
  // whatever kind of stanza carries it.
  const XmlElement* typing = b->await(withChild("composing"));
  ASSERT_NE(typing, nullptr) << b->dump();
  EXPECT_EQ(typing->attributeValue("from"), a->full());
  EXPECT_EQ(typing->child("composing")->attributeValue("group_id"), g.jid);

  // Recall: by the author every member is told from the domain; by another member refused.
  a->send("<message type='normal' to='" + g.jid + "' id='gm-r'><body>eA==</body></message>");
  // The message has to be known to the group before anyone tries to recall it; otherwise the
  // refusal below could come from a missing message and would prove nothing about authorship.
  ASSERT_NE(acknowledgement(*a, "gm-r", "acknowledge"), nullptr);
  // Bob's attempt comes before the author's, while gm-r is still there to be recalled. The other
  // way round, he would be asking about a message already withdrawn.
  b->send("<iq type='set' id='bad-deleteForEveryOne' to='" + g.jid +
          "'><query xmlns='jabber:iq:mixgroupchat' status='recall' chat_type='normal' msgid='gm-r'/></iq>");
  const XmlElement* refused = b->await(withId("bad-deleteForEveryOne"));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->attributeValue("type"), "error");
  a->send("<iq type='set' id='ok-deleteForEveryOne' to='" + g.jid +
          "'><query xmlns='jabber:iq:mixgroupchat' status='recall' chat_type='normal' msgid='gm-r'/></iq>");
  for (auto* client : {a.get(), b.get()}) {
    // A recall reaches members in the form of an acknowledgement with type "recall" under the
    // recalled message's id, so the same helper finds it. The author is told as well as the other
    // member.
    const XmlElement* recall = acknowledgement(*client, "gm-r", "recall");
    ASSERT_NE(recall, nullptr) << client->dump();
    EXPECT_EQ(recall->attributeValue("from"), server().domain());
  }

  // Removal: the removed member and the others get the retraction with the member's item id.
  a->send("<iq type='set' id='rm1' to='" + g.jid + "'><query xmlns='jabber:iq:mixgroupchat' status='admin_remove_participant'><participant>" +
          jid(bob) + "</participant></query></iq>");
  for (auto* client : {a.get(), b.get()}) {
    // Events about added members also have items, so the "retract" child is what sets a removal
    // apart from those received earlier.
    const XmlElement* removed = client->await([](const XmlElement& s) {
      const XmlElement* e = s.child("event");
      const XmlElement* items = e ? e->child("items") : nullptr;
      return items && items->child("retract");
    });
    ASSERT_NE(removed, nullptr) << client->dump();
    const XmlElement* items = removed->child("event")->child("items");
    EXPECT_EQ(items->child("item")->child("jid")->text(), jid(bob));
    // The id stands in both the item and the retraction and has to be the same in each. The
    // publisher is the one who removed the member, while the item's jid is the member removed.
    EXPECT_EQ(items->child("item")->attributeValue("id"), items->child("retract")->attributeValue("id"));
    EXPECT_EQ(items->child("item")->attributeValue("publisher"), jid(alice));
  }
  // The same request that succeeded as parts1 must now fail. Bob's session is unchanged, so the
  // only difference is his membership.
  b->send("<iq type='get' id='parts2' to='" + g.jid + "'><query xmlns='jabber:iq:mixgroupchat' status='get_participants'/></iq>");
  const XmlElement* after = b->await(withId("parts2"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->attributeValue("type"), "error");
}

// The group service's request log and its scripted refusals (control endpoints): each request as
// received with its answer; a refusal answers the next requests of its kind for its group with an
// error and carries nothing out; count 0 lifts it. Requests sent back to back from two resources of
// one user, repeated, are each answered under their own id.
TEST(DevserverGroups, RequestsAreLoggedWithTheirAnswersAndScriptedRefusalsAreUsedUp) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  auto a = login(alice);
  auto b = login(bob);
  // The second resource ends in a different character from the default one, Mobile-test0001. The
  // ids built further down depend on that.
  auto b2 = login(bob, "Mobile-test0002");
  const Group g = createGroup(*a, {bob});
  // Scripts refusals for one kind of request in this test's group. The group is named by its bare
  // id and not by its JID. The status of the control call is checked here so that a script that
  // was not accepted shows up at once.
  const auto refusal = [&](const std::string& status, int count) {
    const auto answer = server().xmppControl(
        "POST", "/group-refusal",
        nlohmann::json{{"group", g.id}, {"status", status}, {"count", count}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
  };
  // Sends a rename and returns the type of the answer. When none comes it returns "none", so the
  // caller's comparison fails with a readable value instead of a read through null.
  const auto rename = [&](const std::string& id, const std::string& name) {
    a->send("<iq type='set' id='" + id + "' to='" + g.jid + "'><query xmlns='jabber:iq:mixgroupchat' status='set_group_info'>"
            "<profile><vCard xmlns='vcard-temp'><nickName>" + name + "</nickName><image/><thumbImage/></vCard></profile></query></iq>");
    const XmlElement* answer = a->await(withId(id));
    return answer ? answer->attributeValue("type") : std::string("none");
  };
  // One refusal covers exactly one request: ren1 uses it up and ren2, sent right after it, goes
  // through.
  refusal("set_group_info", 1);
  EXPECT_EQ(rename("ren1", "Nope"), "error");
  EXPECT_EQ(rename("ren2", "Crew"), "result");
  // Setting the count replaces what is left and does not add to it: after 3 and then 0 nothing
  // remains, so ren3 succeeds.
  refusal("set_group_info", 3);
  refusal("set_group_info", 0);
  EXPECT_EQ(rename("ren3", "Crew"), "result");
  ASSERT_TRUE(b->roundTrip(server().domain()));
  EXPECT_EQ(b->find([](const XmlElement& s) { return s.toXml().find("Nope") != std::string::npos; }), nullptr)
      << "a refused request changes nothing";

  // Back to back from both of bob's resources, twice over: the groups list and the participants.
  std::vector<std::string> ids;
  for (int round = 0; round < 2; ++round) {
    for (auto* client : {b.get(), b2.get()}) {
      // The round followed by the last character of the session's address: 01, 02, 11 and 12 for
      // two rounds and resources ending in 1 and 2. Without the resource's part, both sessions
      // would use the same ids.
      const std::string n = std::to_string(round) + client->full().back();
      // The groups list is asked of an address made from bob's own id at the group service, not of
      // a group. The request log files it under that id, which is why it is missing from the
      // group's log checked below.
      client->send("<iq type='get' id='list" + n + "_getGroups' to='" + bob + "@mix." + server().domain() +
                   "'><query xmlns='jabber:iq:mixgroupchat' status='get_group_id'/></iq>");
      client->send("<iq type='get' id='parts" + n + "' to='" + g.jid +
                   "'><query xmlns='jabber:iq:mixgroupchat' status='get_participants'/></iq>");
    }
  }
  // Answers are collected only after all eight requests are out. The ids are built again exactly
  // as in the loop above, so the two places must change together.
  for (int round = 0; round < 2; ++round) {
    for (auto* client : {b.get(), b2.get()}) {
      const std::string n = std::to_string(round) + client->full().back();
      for (const std::string& id : {"list" + n + "_getGroups", "parts" + n}) {
        const XmlElement* answer = client->await(withId(id));
        ASSERT_NE(answer, nullptr) << id << "\n" << client->dump();
        EXPECT_EQ(answer->attributeValue("type"), "result") << answer->toXml();
      }
      // The user's groups list names the group, with the user's affiliation.
      const XmlElement* list = client->find(withId("list" + n + "_getGroups"));
      // The first entry is enough, because bob was made for this test and is in one group only.
      // Each level is tested for null so that a malformed list ends in the assertion with its XML
      // printed.
      const XmlElement* item = list && list->child("query") && list->child("query")->child("group")
                                   ? list->child("query")->child("group")->child("item")
                                   : nullptr;
      ASSERT_NE(item, nullptr) << (list ? list->toXml() : "");
      EXPECT_EQ(item->attributeValue("groupid"), g.id);
      EXPECT_EQ(item->attributeValue("affiliation"), "m");
    }
  }

  // The server is shared, so the log is asked for this group's id only; requests from other tests
  // would otherwise shift the positions checked below.
  const auto logged = server().xmppControl("GET", "/group-requests?group=" + g.id);
  ASSERT_EQ(logged.status, 200);
  const auto requests = nlohmann::json::parse(logged.body)["requests"];
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(r["status"].get<std::string>() + " " + r["answer"].get<std::string>());
  // Eight entries in the order received: one creation, three renames with the first one refused,
  // and four participant requests from two rounds of two resources. The renames were each awaited
  // and so have a fixed order among themselves; the last four read the same, so their order does
  // not matter.
  EXPECT_EQ(seen, (std::vector<std::string>{"create_group result", "set_group_info error:not-allowed",
                                            "set_group_info result", "set_group_info result",
                                            "get_participants result", "get_participants result",
                                            "get_participants result", "get_participants result"}));
  // The comparison above does not stop the test when it fails, so the size is asserted before the
  // second entry is read. That entry is the refused rename, since the creation comes first.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1]["from"], a->full());
  EXPECT_EQ(requests[1]["id"], "ren1");
  EXPECT_NE(requests[1]["xml"].get<std::string>().find("<nickName>Nope</nickName>"), std::string::npos);
  const auto lists = server().xmppControl("GET", "/group-requests?group=" + bob);
  // Two rounds from two resources give four list requests under bob's id.
  EXPECT_EQ(nlohmann::json::parse(lists.body)["requests"].size(), 4u) << lists.body;
  // A refusal without a status and a count is rejected.
  EXPECT_EQ(server().xmppControl("POST", "/group-refusal", "{\"group\":\"x\"}").status, 400);
}

// --- Activities, favourites, calls, server events -----------------------------------------------

struct ActivityCase {
  const char* name;
  const char* xmlns;
  const char* query;          // attributes and children of the query
  const char* resultStatus;   // the status the result carries
  const char* otherEvent;     // the child the user's other resource is told of, "" for none
};

// The fixture has no state of its own; it is there to carry the parameter.
class DevserverActivities : public ::testing::TestWithParam<ActivityCase> {};

TEST_P(DevserverActivities, TheResultKeepsTheStatusAndTheOtherResourceIsTold) {
  const auto& c = GetParam();
  const std::string alice = makeUser("alice");
  // Both sessions must be online before the request, so that the tablet can be told of it and the
  // phone can be shown to have been left out.
  auto phone = login(alice, "Mobile-phone001");
  auto tablet = login(alice, "Mobile-tablet01");
  // The parameter supplies the rest of the query's start tag, including the closing ">", and could
  // add children after it. A case whose string lacks that ">" would send broken XML.
  phone->send(std::string("<iq type='set' id='act-1'><query xmlns='") + c.xmlns + "' " + c.query + "</query></iq>");
  const XmlElement* result = phone->await(withId("act-1"));
  ASSERT_NE(result, nullptr) << phone->dump();
  ASSERT_EQ(result->attributeValue("type"), "result") << result->toXml();
  EXPECT_EQ(result->child("query")->attributeValue("status"), c.resultStatus) << result->toXml();
  // A request with no event has nothing further to check once its result has come back.
  if (std::string(c.otherEvent).empty()) return;
  const XmlElement* told = tablet->await(withChild(c.otherEvent));
  ASSERT_NE(told, nullptr) << tablet->dump();
  EXPECT_EQ(told->attributeValue("from"), server().domain());
  ASSERT_TRUE(phone->roundTrip(server().domain()));
  EXPECT_EQ(phone->find(withChild(c.otherEvent)), nullptr) << "the requesting resource is not told";
}

// The parameters are plain string pointers fixed before a test runs, so they cannot hold ids from
// makeUser(). The users named in them are literals without accounts made here. Different statuses
// may share an event: clearing and deleting both lead to "messageclear".
INSTANTIATE_TEST_SUITE_P(
    Requests, DevserverActivities,
    ::testing::Values(
        ActivityCase{"ClearMessage", "jabber:iq:user_activities",
                     "status='clear_message' remove_user='bob' chat_type='chat' type='chat' favourite='true' delete_type='1' last_msg_id=''>",
                     "clear_message", "messageclear"},
        ActivityCase{"DeleteMessage", "jabber:iq:user_activities",
                     "status='delete_message' message_ids='a,b' chat_type='chat' to_user='bob@localhost' type='chat'>",
                     "delete_message", "messageclear"},
        ActivityCase{"ArchiveChat", "jabber:iq:user_activities",
                     "status='update_archive_chat' archive_status='1' to_user='bob@localhost'>", "update_archive_chat", "archive"},
        ActivityCase{"UserSettings", "jabber:iq:user_activities", "status='user_settings' archive='0'>", "user_settings",
                     "user_settings"},
        ActivityCase{"Favourite", "jabber:iq:user_fav", "status='set_favourite_message' message_id='m1' to_user='bob@localhost'>",
                     "set_favourite_message", "favourite"},
        ActivityCase{"ClearFavourites", "jabber:iq:user_fav", "status='clearall_favourite_message'>",
                     "clearall_favourite_message", "favourite"},
        ActivityCase{"HideLastSeen", "jabber:iq:user_activities", "status='hide_lastseen' mode='1'>", "hide_lastseen", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevserverXmpp, ACallLogClearIsChosenByItsTypeAndEveryResourceIsTold) {
  const std::string alice = makeUser("alice");
  auto phone = login(alice, "Mobile-phone001");
  auto tablet = login(alice, "Mobile-tablet01");
  // Both statuses are tried with the same type. The type "calllog" has to decide what is cleared,
  // so the event must be the same whichever status came with it.
  for (const char* status : {"clear_message", "clear_all"}) {
    SCOPED_TRACE(status);
    // Both rounds use the id cl-1 and wait for the same child element. Without emptying the lists,
    // the second round would be satisfied by the stanzas of the first.
    phone->clear();
    tablet->clear();
    phone->send(std::string("<iq type='set' id='cl-1'><query xmlns='jabber:iq:user_activities' type='calllog' status='") +
                status + "' calllog_ids='c1,c2' remove_message_user='" + jid(alice) + "'/></iq>");
    const XmlElement* result = phone->await(withId("cl-1"));
    ASSERT_NE(result, nullptr) << phone->dump();
    EXPECT_EQ(result->child("query")->attributeValue("status"), status);
    // In contrast to the activities above, the session that made the request is in the list and
    // gets the event too.
    for (auto* resource : {phone.get(), tablet.get()}) {
      const XmlElement* told = resource->await(withChild("messageclear"));
      ASSERT_NE(told, nullptr) << resource->dump();
      EXPECT_EQ(told->child("messageclear")->attributeValue("type"), "calllog") << "not a chat clear";
      EXPECT_EQ(told->child("messageclear")->attributeValue("calllog_ids"), "c1,c2");
    }
  }
}

TEST(DevserverXmpp, SettingsAndArchivedChatsAreReadBack) {
  const std::string alice = makeUser("alice");
  auto a = login(alice);
  a->send("<iq type='get' id='s1'><query xmlns='jabber:iq:user_activities' status='user_settings'/></iq>");
  const XmlElement* first = a->await(withId("s1"));
  ASSERT_NE(first, nullptr);
  // Nothing has been set for this new user, so "1" is the value the server starts with.
  EXPECT_EQ(first->child("query")->child("user_settings")->text(), "1");
  a->send("<iq type='set' id='ar1'><query xmlns='jabber:iq:user_activities' status='update_archive_chat' archive_status='1' to_user='bob@localhost'/></iq>");
  // Wait for the change to be answered before reading it back, so that the list is asked for once
  // the change has been carried out.
  ASSERT_NE(a->await(withId("ar1")), nullptr);
  a->send("<iq type='get' id='ar2'><query xmlns='jabber:iq:user_activities' status='all_archived_chats'/></iq>");
  const XmlElement* list = a->await(withId("ar2"));
  ASSERT_NE(list, nullptr);
  const XmlElement* chats = list->child("query")->child("archived_chats");
  ASSERT_NE(chats, nullptr) << list->toXml();
  ASSERT_EQ(chats->elements("chat").size(), 1u);
  // The request named the full bob@localhost, while the list gives the part before the "@" only.
  // The size is asserted first, because the entry is read by index.
  EXPECT_EQ(chats->elements("chat")[0]->text(), "bob");
  EXPECT_EQ(chats->elements("chat")[0]->attributeValue("chat_type"), "chat");
}

TEST(DevserverXmpp, RequestsAboutAnotherUserAndMalformedRequestsAreRefusedAndServingGoesOn) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  auto a = login(alice);
  // The id is kept beside the XML that also contains it, and the two must agree, since the answer
  // is awaited by this one.
  struct Bad {
    const char* id;
    std::string xml;
  };
  // Three requests concern another user: bob's settings, his archived chats and his groups list.
  // The others lack something needed: a group id, a status, the ids of the messages to delete. All
  // go out on one stream, so each also shows that the error before it did not end the session.
  const std::vector<Bad> cases{
      {"other1", "<iq type='get' id='other1' to='" + jid(bob) + "'><query xmlns='jabber:iq:user_activities' status='user_settings'/></iq>"},
      {"other2", "<iq type='get' id='other2' to='" + jid(bob) + "'><query xmlns='jabber:iq:user_activities' status='all_archived_chats'/></iq>"},
      {"nogroup", "<iq type='set' id='nogroup' to='mix." + server().domain() + "'><query xmlns='jabber:iq:mixgroupchat' status='create_group'/></iq>"},
      {"nostatus", "<iq type='set' id='nostatus'><query xmlns='jabber:iq:user_activities'/></iq>"},
      {"delete1", "<iq type='set' id='delete1'><query xmlns='jabber:iq:user_activities' status='delete_message'/></iq>"},
      {"nogroups", "<iq type='get' id='nogroups' to='" + bob + "@mix." + server().domain() + "'><query xmlns='jabber:iq:mixgroupchat' status='get_group_id'/></iq>"},
  };
  for (const auto& c : cases) {
    a->send(c.xml);
    const XmlElement* answer = a->await(withId(c.id));
    ASSERT_NE(answer, nullptr) << c.id << "\n" << a->dump();
    EXPECT_EQ(answer->attributeValue("type"), "error") << answer->toXml();
  }
  ASSERT_TRUE(a->roundTrip(server().domain()));

  // Garbage on one stream ends that stream only.
  auto broken = login(bob);
  // The end tag does not match the element that is open, so this is not well-formed XML, and a
  // stream cannot continue after that. The earlier cases were well-formed and got an error answer
  // instead.
  broken->send("<message><unclosed></message>");
  ASSERT_TRUE(StropheClient::waitFor([&] { return broken->closed(); })) << broken->dump();
  // Three things have to hold after the broken stream: alice's session, opened earlier, still gets
  // answers, bob can open a new one, and the server is therefore still running.
  ASSERT_TRUE(a->roundTrip(server().domain()));
  auto again = login(bob);
  EXPECT_TRUE(again->loggedIn());
}

TEST(DevserverControl, EventsComeFromTheDomainDropsCloseSessionsAndReceivedStanzasAreListed) {
  const std::string alice = makeUser("alice");
  auto a = login(alice);
  // The event is given without sender and recipient; the server has to add the domain and the
  // user's bare JID.
  server().sendEvent(alice, "<message><logout xmlns='jabber:iq:user_activities'/></message>");
  const XmlElement* logout = a->await(withChild("logout"));
  ASSERT_NE(logout, nullptr) << a->dump();
  EXPECT_EQ(logout->attributeValue("from"), server().domain());
  EXPECT_EQ(logout->attributeValue("to"), jid(alice));

  // Alice writes to herself, so one session is enough. What matters is only that the server
  // receives the stanza, and the round trip makes sure it has done so before the list is read.
  a->send("<message type='chat' to='" + jid(alice) + "' id='seen-by-control'><body>eA==</body></message>");
  ASSERT_TRUE(a->roundTrip(server().domain()));
  // The server is shared, so the list is limited to this user; the start is left at 0.
  const auto answer = server().xmppControl("GET", "/received?since=0&user=" + alice);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("seen-by-control"), std::string::npos) << answer.body;

  // The count returned is the number of sessions closed, one for the single login above.
  EXPECT_EQ(server().dropConnections(alice), 1);
  // The next event must find alice offline. Without waiting for the close it could still go to the
  // session being shut down and be lost to the login that follows.
  ASSERT_TRUE(StropheClient::waitFor([&] { return a->closed(); }));

  // An offline user gets the event after login.
  server().sendEvent(alice, "<message><admin_block xmlns='jabber:iq:user_activities' block_status='1' jid='" + jid(alice) +
                                "' chat_type='chat'/></message>");
  auto back = login(alice);
  ASSERT_NE(back->await(withChild("admin_block")), nullptr) << back->dump();
}

// A lean server (the benchmarks') serves a text exactly as the default one does and only keeps
// less: no debug log, no stanzas for /received, no messages.jsonl line (no REST side reads it);
// asked for records, a lean server keeps them. The wire log lists what the text cost both ways.
struct LeanCase {
  const char* name;
  // These two are the options the server is started with.
  bool lean, records;
  // These two are what is expected of it: whether stanzas and messages are kept, and whether the
  // log has debug lines. Asking for records does not bring the debug log back, so the two are
  // separate.
  bool keepsRecords, logsDebug;
};

class DevserverLean : public ::testing::TestWithParam<LeanCase> {};

TEST_P(DevserverLean, ServesTheSameAndKeepsOnlyTheRecordsAskedFor) {
  const LeanCase& c = GetParam();
  // The options are given when the server is constructed, so each case needs a server of its own.
  // The wire log is switched on in all of them, because the last part of the test compares what
  // was sent.
  DevServer own({.keyMaterial = "", .xmppOnly = true, .lean = c.lean, .records = c.records, .wireLog = true});
  own.start();
  own.addAccount("lena", "pw-lena");
  own.addAccount("omar", "pw-omar");
  StropheClient lena(own, "lena", "pw-lena"), omar(own, "omar", "pw-omar");
  ASSERT_TRUE(lena.loggedIn() && omar.loggedIn()) << own.logTail();
  // Marks the end of the login traffic, so that only later entries are looked at further down.
  // With nothing logged yet, 0 stands for the beginning.
  const long long before = own.wire().empty() ? 0 : own.wire().back().seq;
  lena.send(chat("omar@" + own.domain(), "lean-1", "eA=="));

  const XmlElement* got = omar.await(withId("lean-1"));
  ASSERT_NE(got, nullptr) << omar.dump();
  expectServerTime(*got);
  EXPECT_NE(got->child("archived", "urn:xmpp:mam:tmp"), nullptr) << got->toXml();
  ASSERT_NE(acknowledgement(lena, "lean-1", "acknowledge"), nullptr) << lena.dump();

  const auto received = own.xmppControl("GET", "/received?since=0&user=lena");
  ASSERT_EQ(received.status, 200);
  // Compares two truth values, so the same line checks for presence in one case and absence in
  // another. The delivery and the acknowledgement were awaited first, so the text has passed
  // through the server by now.
  EXPECT_EQ(received.body.find("lean-1") != std::string::npos, c.keepsRecords) << received.body;
  // Where no records are kept the file may be missing altogether; the text then stays empty, which
  // is just what that case expects.
  std::ifstream archive(own.runDir() / "messages.jsonl");
  std::stringstream lines;
  lines << archive.rdbuf();
  EXPECT_EQ(lines.str().find("\"id\":\"lean-1\"") != std::string::npos, c.keepsRecords) << lines.str();
  std::ifstream log(own.runDir() / "prosody.log");
  std::stringstream logText;
  logText << log.rdbuf();
  // The level stands between tabs in the log, so the word "debug" inside some message does not
  // count.
  EXPECT_EQ(logText.str().find("\tdebug\t") != std::string::npos, c.logsDebug) << own.logTail();

  // The text on the wire: in from the sender, then the sender's acknowledgement and the
  // receiver's copy (in either order), each from the session it went to.
  std::vector<std::string> seen;
  for (const auto& w : own.wire(before)) {
    // Skips whatever else went over the wire after the mark. The acknowledgement quotes the
    // message's id, so it passes this filter along with the two copies of the text.
    if (w.xml.find("lean-1") == std::string::npos) continue;
    const bool ack = w.xml.find("<acknowledge") != std::string::npos;
    // Reduces an entry to direction, user and kind, for example "out lena acknowledge". The
    // resource is cut off together with the domain.
    seen.push_back(w.direction + " " + w.jid.substr(0, w.jid.find('@')) + (ack ? " acknowledge" : " message"));
  }
  // Asserted, since the entries are read by index below. Three is one text in and two stanzas out,
  // in each of the modes.
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "in lena message");
  // Only the two outgoing entries are sorted, because they may come in either order. The first
  // place is left alone, so the incoming text must really have been first.
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(seen[1], "out lena acknowledge");
  EXPECT_EQ(seen[2], "out omar message");
}

// Default keeps records and logs debug, Lean does neither, and LeanWithRecords keeps the records
// but still has no debug log.
INSTANTIATE_TEST_SUITE_P(Modes, DevserverLean,
                         ::testing::Values(LeanCase{"Default", false, false, true, true},
                                           LeanCase{"Lean", true, false, false, false},
                                           LeanCase{"LeanWithRecords", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wire log is off unless asked for.
TEST(DevserverControl, TheWireLogIsEmptyUnlessAskedFor) {
  const std::string alice = makeUser("alice");
  auto a = login(alice);
  a->send("<message type='chat' to='" + jid(alice) + "' id='not-on-the-wire'><body>eA==</body></message>");
  // The message has been handled once this returns, so an empty log below means nothing was
  // recorded and not that it was read too early.
  ASSERT_TRUE(a->roundTrip(server().domain()));
  EXPECT_TRUE(server().wire().empty());
}

TEST(DevserverXmpp, ACallAnnouncementReachesEveryListedUserFromTheCaller) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob"), carol = makeUser("carol");
  auto a = login(alice);
  auto b = login(bob);
  auto c = login(carol);
  // The request has no recipient; whom to tell follows from the two lists inside it. Bob is listed
  // as a user and carol as an invitee, and both must be told.
  a->send("<iq type='set' id='abc-callInitiate'><query xmlns='jabber:iq:media_call_activities' status='call' room_id='room1' "
          "group_id='' call_type='audio' call_mode='onetoone' call_status='calling' call_from='" + jid(alice) +
          "'><users><user>" + jid(bob) + "</user></users><invite><user>" + jid(carol) + "</user></invite></query></iq>");
  const XmlElement* answer = a->await(withId("abc-callInitiate"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->attributeValue("type"), "result");
  for (auto* client : {b.get(), c.get()}) {
    const XmlElement* call = client->await(withChild("mediacall"));
    ASSERT_NE(call, nullptr) << client->dump();
    EXPECT_EQ(call->attributeValue("from"), a->full());
    expectServerTime(*call);
    const XmlElement* mediacall = call->child("mediacall");
    EXPECT_EQ(mediacall->attributeValue("room_id"), "room1");
    // With this status both recipients get the lists just as the caller sent them. The next test
    // has a different status, for which the invitees get rewritten lists.
    EXPECT_EQ(mediacall->child("users")->child("user")->text(), jid(bob));
    EXPECT_EQ(mediacall->child("invite")->child("user")->text(), jid(carol));
  }
}

// Members of a running call hear about invitees as sent; each invitee rings ("CALLING") with the
// members and the other invitees as its users.
TEST(DevserverXmpp, InviteesOfARunningCallGetCallingWithTheOtherUsers) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob"), carol = makeUser("carol"), dave = makeUser("dave");
  auto a = login(alice);
  auto b = login(bob);
  auto c = login(carol);
  auto d = login(dave);
  // The status marks this as an invitation into a running call: alice and bob are its members,
  // carol and dave the ones being asked in.
  a->send("<iq type='set' id='inv-callInitiate'><query xmlns='jabber:iq:media_call_activities' status='call' room_id='room2' "
          "group_id='' call_type='video' call_mode='onetomany' call_status='INVITEUSERS' call_from='" + jid(alice) +
          "'><users><user>" + jid(alice) + "</user><user>" + jid(bob) + "</user></users><invite><user>" + jid(carol) +
          "</user><user>" + jid(dave) + "</user></invite></query></iq>");
  ASSERT_NE(a->await(withId("inv-callInitiate")), nullptr);
  // Gives the JIDs of one of the two lists in document order. A missing list gives an empty
  // result, so the last check on each invitee accepts both an absent "invite" and an empty one.
  const auto users = [](const XmlElement* mediacall, const char* list) {
    std::vector<std::string> out;
    if (const XmlElement* l = mediacall->child(list)) {
      for (const XmlElement* u : l->elements("user")) out.push_back(u->text());
    }
    return out;
  };
  const XmlElement* toBob = b->await(withChild("mediacall"));
  ASSERT_NE(toBob, nullptr) << b->dump();
  EXPECT_EQ(toBob->child("mediacall")->attributeValue("call_status"), "INVITEUSERS");
  EXPECT_EQ(users(toBob->child("mediacall"), "users"), (std::vector<std::string>{jid(alice), jid(bob)}));
  EXPECT_EQ(users(toBob->child("mediacall"), "invite"), (std::vector<std::string>{jid(carol), jid(dave)}));
  // Pairs each invitee's session with the JID of the other one, which is the part of the expected
  // list that differs between them.
  const struct {
    StropheClient* client;
    std::string other;
  } invitees[] = {{c.get(), jid(dave)}, {d.get(), jid(carol)}};
  for (const auto& invitee : invitees) {
    const XmlElement* call = invitee.client->await(withChild("mediacall"));
    ASSERT_NE(call, nullptr) << invitee.client->dump();
    EXPECT_EQ(call->attributeValue("from"), a->full());
    const XmlElement* mediacall = call->child("mediacall");
    EXPECT_EQ(mediacall->attributeValue("call_status"), "CALLING");
    EXPECT_EQ(mediacall->attributeValue("room_id"), "room2");
    EXPECT_EQ(mediacall->attributeValue("call_type"), "video");
    // Members first, then the other invitee: carol gets alice, bob, dave, and dave gets alice,
    // bob, carol. Neither finds their own JID in the list.
    EXPECT_EQ(users(mediacall, "users"), (std::vector<std::string>{jid(alice), jid(bob), invitee.other}));
    EXPECT_TRUE(users(mediacall, "invite").empty());
  }
  // The caller is not told about its own announcement.
  ASSERT_TRUE(a->roundTrip(server().domain()));
  EXPECT_EQ(a->find(withChild("mediacall")), nullptr);
}

TEST(DevserverXmpp, BlockingTellsTheBlockedUserFromTheDomainAndListsTheBlocker) {
  const std::string alice = makeUser("alice"), bob = makeUser("bob");
  auto a = login(alice);
  auto b = login(bob);
  a->send("<iq type='set' id='blk1'><block xmlns='urn:xmpp:blocking'><item jid='" + jid(bob) + "'/></block></iq>");
  ASSERT_NE(a->await(withId("blk1")), nullptr);
  const XmlElement* told = b->await(withChild("userblocked"));
  ASSERT_NE(told, nullptr) << b->dump();
  EXPECT_EQ(told->attributeValue("from"), server().domain());
  // Despite its name, the attribute holds the user who did the blocking, as a bare user id and not
  // a JID.
  EXPECT_EQ(told->child("userblocked", kReceipts)->attributeValue("blocked_user"), alice);
  EXPECT_EQ(told->child("userblocked", kReceipts)->attributeValue("type"), "block_user");

  // Bob asks who has blocked him, and the one entry expected is alice, again by her user id.
  b->send("<iq type='get' id='ABC-blockedMe'><query xmlns='jabber:iq:user_activities' status='block_user'/></iq>");
  const XmlElement* list = b->await(withId("ABC-blockedMe"));
  ASSERT_NE(list, nullptr);
  const auto items = list->child("query")->elements("item");
  ASSERT_EQ(items.size(), 1u) << list->toXml();
  EXPECT_EQ(items[0]->child("user")->text(), alice);

  // A message from the blocked user is bounced and not acknowledged.
  b->send(chat(jid(alice), "to-blocker", "eA=="));
  ASSERT_NE(b->await([](const XmlElement& s) { return s.attributeValue("id") == "to-blocker" && s.attributeValue("type") == "error"; }),
            nullptr)
      << b->dump();
  ASSERT_TRUE(b->roundTrip(server().domain()));
  // Looks for an acknowledgement of this very message, not for just any. The round trip above
  // comes first because find() does not wait.
  EXPECT_EQ(b->find([](const XmlElement& s) {
    const XmlElement* ack = s.child("acknowledge", kReceipts);
    return ack && ack->attributeValue("id") == "to-blocker";
  }),
            nullptr);
}

TEST(DevserverXmpp, RosterIsTheFriendsWithTheirVCards) {
  const std::string bob = makeUser("bob");
  // Bob has to exist first, as his id with its number goes into alice's friend list.
  const std::string alice = makeUser("alice", {bob});
  auto a = login(alice);
  a->send("<iq type='get' id='roster1'><query xmlns='jabber:iq:roster'/></iq>");
  const XmlElement* roster = a->await(withId("roster1"));
  ASSERT_NE(roster, nullptr);
  const auto items = roster->child("query")->elements("item");
  // Asserted before the entry is read by index. The roster holds the given friend and nothing
  // else, without alice herself.
  ASSERT_EQ(items.size(), 1u) << roster->toXml();
  EXPECT_EQ(items[0]->attributeValue("jid"), jid(bob));
  EXPECT_EQ(items[0]->attributeValue("subscription"), "both");
  EXPECT_NE(items[0]->child("profile")->child("vCard"), nullptr);
}

}  // namespace

// The one account store: a user made through the Node control API logs in over XMPP with the
// login record enciphered with the run's keys (from keys.json).
TEST(DevserverBothSides, AUserMadeOverTheControlApiLogsInWithTheLoginRecord) {
  // This server is shared as well but runs both sides, and passwords on it travel as login
  // records. Its users have fixed names, so each test here uses names that no other test here
  // does.
  DevServer& both = DevServer::shared();
  // Without the Node server there is no control address, and the test is skipped instead of
  // failing.
  if (both.controlUrl().empty()) GTEST_SKIP() << "the Node server is not part of this checkout";
  ASSERT_FALSE(both.loginKeyMaterial().empty());
  both.addAccount("dora", "pw-dora");
  StropheClient dora(both, "dora", qortest::makeLoginRecord("pw-dora", both.loginKeyMaterial(), both.messageIV()));
  EXPECT_TRUE(dora.loggedIn()) << both.logTail();
  // Same user, same keys, only the password differs. The refusal must therefore come from the
  // password and not from a record the server could not read.
  StropheClient wrong(both, "dora", qortest::makeLoginRecord("not-it", both.loginKeyMaterial(), both.messageIV()));
  EXPECT_FALSE(wrong.loggedIn());
}

// The REST side answers history from what the XMPP side routed: a chat message sent over XMPP is
// in the sender's "chat/history" with the XMPP side's time stamp.
TEST(DevserverBothSides, AMessageRoutedOverXmppIsInTheRestHistory) {
  DevServer& both = DevServer::shared();
  if (both.controlUrl().empty()) GTEST_SKIP() << "the Node server is not part of this checkout";
  both.addAccount("erin", "pw-erin");
  both.addAccount("finn", "pw-finn");
  StropheClient erin(both, "erin", qortest::makeLoginRecord("pw-erin", both.loginKeyMaterial(), both.messageIV()));
  ASSERT_TRUE(erin.loggedIn()) << both.logTail();
  erin.send(chat("finn@" + both.domain(), "rest-visible-1", "eA=="));
  const XmlElement* ack = acknowledgement(erin, "rest-visible-1", "acknowledge");
  // The history is asked for only after the server has acknowledged the message.
  ASSERT_NE(ack, nullptr) << erin.dump();

  const auto token = qortest::httpRequest("POST", both.controlUrl() + "/control/users/erin/token");
  ASSERT_EQ(token.status, 200) << token.body;
  const std::string bearer = nlohmann::json::parse(token.body).value("token", "");
  // The request is made with erin's token and names the other side by user id, not by JID.
  const auto history = qortest::httpRequest("GET", both.restBaseUrl() + "chat/history?chatType=singlechat&participant=finn&size=20",
                                            "", both.caFile(), {"Authorization: " + bearer});
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_NE(history.body.find("rest-visible-1"), std::string::npos) << history.body;
}

// Group events the group service performs are history rows too: creating a group with a member
// puts the creation and the member's addition into the group's "chat/history", as notifications
// in the order they happened. The participant list flags the accounts the administrators blocked.
TEST(DevserverBothSides, GroupEventsAreInTheRestHistoryAndAdminBlocksInTheParticipantList) {
  DevServer& both = DevServer::shared();
  if (both.controlUrl().empty()) GTEST_SKIP() << "the Node server is not part of this checkout";
  both.addAccount("gina", "pw-gina");
  both.addAccount("hugo", "pw-hugo");
  StropheClient gina(both, "gina", qortest::makeLoginRecord("pw-gina", both.loginKeyMaterial(), both.messageIV()));
  ASSERT_TRUE(gina.loggedIn()) << both.logTail();
  const std::string id = fresh("hist");
  const std::string group = id + "@mix." + both.domain();
  gina.send("<iq type='set' id='" + id + "_getCreateGroup' to='mix." + both.domain() +
            "'><query xmlns='jabber:iq:mixgroupchat' status='create_group' group_id='" + id +
            "'><profile><vCard xmlns='vcard-temp'><nickName>History</nickName><image/></vCard></profile>"
            "<participants><participant>hugo@" + both.domain() + "</participant></participants></query></iq>");
  ASSERT_NE(gina.await(withId(id + "_getCreateGroup")), nullptr) << gina.dump();

  const auto token = qortest::httpRequest("POST", both.controlUrl() + "/control/users/gina/token");
  ASSERT_EQ(token.status, 200) << token.body;
  const std::string bearer = nlohmann::json::parse(token.body).value("token", "");
  nlohmann::json rows;
  // Polls, because the history is filled from what the XMPP side did and may lag behind the answer
  // to the creation. Anything but a complete answer counts as "not yet": parsing runs without
  // exceptions, and a text that is no JSON gives a value that is not an object. The rows are
  // stored outside the lambda so that the last state can be printed.
  ASSERT_TRUE(qortest::waitUntil([&] {
    const auto history = qortest::httpRequest("GET", both.restBaseUrl() + "chat/history?chatType=groupchat&participant=" + id + "&size=20",
                                              "", both.caFile(), {"Authorization: " + bearer});
    if (history.status != 200) return false;
    const auto answer = nlohmann::json::parse(history.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object()) return false;
    rows = answer["data"].value("chatList", nlohmann::json::array());
    return rows.size() >= 2;
  })) << rows.dump();
  // The creation and the addition may share the server's millisecond, and equal times are in id
  // order: the order of the two is asked only when their times differ.
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // The expected kinds are 1 for the creation and 2 for the addition. With equal times, 2, 1 is
  // sorted to 1, 2 and passes; with different times, 2, 1 is left as it is and fails.
  std::vector<int> kinds;
  for (const auto& row : rows) kinds.push_back(row.value("message_notification", 0));
  if (rows[0].value("epoch_timestamp", 0LL) == rows[1].value("epoch_timestamp", 0LL)) {
    std::sort(kinds.begin(), kinds.end());
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 2})) << rows.dump();

  // Posting a name that already has an account changes that account; only the flag is sent, so
  // there is no password in the body.
  const auto blocked = qortest::httpRequest("POST", both.controlUrl() + "/control/users",
                                            nlohmann::json{{"username", "hugo"}, {"adminBlocked", true}}.dump());
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  gina.send("<iq type='get' id='" + id + "parts' to='" + group +
            "'><query xmlns='jabber:iq:mixgroupchat' status='get_participants'/></iq>");
  const XmlElement* parts = gina.await(withId(id + "parts"));
  ASSERT_NE(parts, nullptr) << gina.dump();
  const XmlElement* list = parts->child("query") ? parts->child("query")->child("participants") : nullptr;
  ASSERT_NE(list, nullptr) << parts->toXml();
  std::map<std::string, std::string> flags;
  // Hugo's flag was changed after he joined the group, so the service must look it up when asked
  // and not when the member is added. Gina shows that an account without a block is listed as "0".
  for (const auto* p : list->elements("participant")) flags[p->child("jid")->text()] = p->child("is_admin_blocked")->text();
  EXPECT_EQ(flags, (std::map<std::string, std::string>{{"gina@" + both.domain(), "0"}, {"hugo@" + both.domain(), "1"}}));
}

// The push outbox through the fixture: a message routed to an offline user is queued for the push
// token the user registered over REST, and takePushes() hands it out once, as the host's push
// channel would.
TEST(DevserverBothSides, AMessageToAnOfflineUserIsQueuedForItsRegisteredPushToken) {
  DevServer& both = DevServer::shared();
  if (both.controlUrl().empty()) GTEST_SKIP() << "the Node server is not part of this checkout";
  both.addAccount("ivan", "pw-ivan");
  both.addAccount("jade", "pw-jade");
  // Jade needs a token only to register her device. She never opens an XMPP session, and that is
  // what makes her the offline user of this test.
  const auto token = both.control("POST", "/control/users/jade/token", "{}");
  ASSERT_EQ(token.status, 200) << token.body;
  const std::string bearer = nlohmann::json::parse(token.body).value("token", "");
  const nlohmann::json device = {{"deviceType", "ios"}, {"deviceToken", "push-jade"}, {"voipDeviceToken", ""},
                                 {"deviceOsVersion", "17.0"}, {"deviceId", "jade0001"}, {"pushServerType", "apns"}};
  // The device has to be registered before the message is sent, as the push is queued for a token
  // already on record.
  const auto put = qortest::httpRequest("PUT", both.restBaseUrl() + "users/device", device.dump(), both.caFile(),
                                        {"Authorization: " + bearer});
  ASSERT_EQ(put.status, 200) << put.body;

  StropheClient ivan(both, "ivan", qortest::makeLoginRecord("pw-ivan", both.loginKeyMaterial(), both.messageIV()));
  ASSERT_TRUE(ivan.loggedIn()) << both.logTail();
  ivan.send(chat("jade@" + both.domain(), "pushed-1", "eA=="));
  ASSERT_NE(acknowledgement(ivan, "pushed-1", "acknowledge"), nullptr) << ivan.dump();

  // Taken by device token; user, device id and kind then show that the entry was built from the
  // registration and from the message.
  const std::vector<qortest::QueuedPush> pushes = both.takePushes("push-jade");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].channel, "push");
  EXPECT_EQ(pushes[0].user, "jade");
  EXPECT_EQ(pushes[0].deviceId, "jade0001");
  EXPECT_EQ(pushes[0].kind, "chat");
  // The payload is itself JSON kept as text inside the entry, so it is parsed separately. In it
  // the sender is a bare JID, while the entry's user is a plain id.
  const auto payload = nlohmann::json::parse(pushes[0].payload);
  EXPECT_EQ(payload.value("message_id", ""), "pushed-1");
  EXPECT_EQ(payload.value("from_user", ""), "ivan@" + both.domain());
  EXPECT_TRUE(both.takePushes("push-jade").empty());
  EXPECT_EQ(both.control("GET", "/control/no-such-thing").status, 404);
}

// scripts/devserver watches both servers: when one dies it stops the other and ends with an error
// and the dead server's log.
TEST(DevserverScript, ADyingServerStopsTheOtherAndTheScriptReportsItsLog) {
  // A pair of servers of its own, since this test kills one of them.
  DevServer own;
  own.start();
  ASSERT_GT(own.prosodyPid(), 0);
  // Read before the kill, because it is needed afterwards to see whether that process has gone. It
  // is not positive when there is no Node server, and the last check is then left out.
  const int node = own.nodePid();
  // SIGKILL cannot be caught, so the server gets no chance to shut down in order or to report
  // anything itself; the script has to notice.
  ASSERT_EQ(::kill(own.prosodyPid(), SIGKILL), 0);
  ASSERT_TRUE(qortest::waitUntil([&] { return !own.running(); }, std::chrono::seconds(20))) << own.logTail();
  const std::string log = own.logTail(200);
  EXPECT_NE(log.find("devserver: prosody stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("---- " + (own.runDir() / "prosody.log").string()), std::string::npos) << log;
  if (node > 0) {
    // Signal 0 sends nothing and only asks whether the process exists. The call fails once it has
    // ended and been reaped, so this waits for the process to be really gone.
    EXPECT_TRUE(qortest::waitUntil([&] { return ::kill(node, 0) != 0; })) << "the Node server still runs";
  }
}
