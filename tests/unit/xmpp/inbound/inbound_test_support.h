// Shared set-up of the inbound-processing tests: a connection manager on the fake stream of the XMPP unit
// tests, authenticated from the start, the router installed on it, and one recorder that
// implements every delegate protocol of the XMPP layer and writes each call, each completion and
// each "CallPayloadReceived" as one line of a single log, in the order they happen.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/notification_center.h"
#include "quorvane/group_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/qor_defaults.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"
#include "unit/xmpp/xmpp_fakes.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane::inboundtest {

// These feed the account that SetUp hands to the manager. The stanza tables write the domain and
// the user's address out as literals, so a change to the shared constants has to be carried over
// there.
inline constexpr const char* kDomain = qortest::kTestDomain;
inline constexpr const char* kMyJid = qortest::kTestMyJid;
inline constexpr const char* kProfileIV = qortest::kTestProfileIV;

// The tests drive the main queue themselves.
inline const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

// Brackets keep a list apart from a plain string in the log: two ids give [a,b], an empty list
// gives [], and the single string "a,b" passed as text has no brackets. Items are not escaped, so
// test ids should not contain commas.
inline std::string joined(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]";
}

// Lets a line tell an absent value, "-", from an empty one, which prints as nothing.
inline std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

// A single object takes all eight delegate roles, so calls to different protocols land in one
// sequence and their relative order can be checked. The overrides only turn their arguments into a
// line of the form name(arg,arg) and pass it to add(); the fixture's notification observer and the
// completions of pending() use add() too. Changing a format here changes the expected text in
// every test that compares it.
class Recorder : public XMPPMessageDelegate,
                 public XMPPProfileDelegate,
                 public XMPPTypingStatusDelegate,
                 public XMPPGroupDelegate,
                 public XMPPWebLogoutDelegate,
                 public XMPPLogoutDelegate,
                 public XMPPArchiveDelegate,
                 public XMPPAdminBlockDelegate {
 public:
  // The one place where lines are appended. The lock lets callbacks arrive on any thread without
  // corrupting the vector.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a test can compare or index the result while further
  // callbacks are still adding lines.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Starts a new stretch within a test: afterwards log() returns only what was added since.
  void clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  // XMPPMessageDelegate
  std::string didReciveSingleChatCorbonMessage(const std::string& id, const std::string& from, const std::string& to,
                                               const std::string& body, const std::string& time) override {
    add("carbon(" + id + "," + from + "," + to + "," + body + "," + time + ")");
    return {};
  }
  std::string didReceivedSingleChatMessage(const std::string& id, const std::string& from, const std::string& body,
                                           const std::string& time, const std::string& groupJid) override {
    // groupJid comes last, so a one-to-one message with an empty group ends in ",)".
    add("single(" + id + "," + from + "," + body + "," + time + "," + groupJid + ")");
    return {};
  }
  void didReceiveGroupChatMessage(const std::string& id, const std::string& from, const std::string& groupJid,
                                  const std::string& body, const std::string& time) override {
    add("group(" + id + "," + from + "," + groupJid + "," + body + "," + time + ")");
  }
  void onSentMessageStatusUpdated(const std::string& from, const std::string& id, MessageStatus type,
                                  const std::optional<std::string>& time) override {
    add("sentStatus(" + from + "," + id + "," + std::to_string(toRaw(type)) + "," + opt(time) + ")");
  }
  void onReceivedMessageStatusUpdated(const std::string& to, const std::string& id, MessageStatus type,
                                      const std::string& from) override {
    // Carries no time. The last field is the address that reported the status, and the first is
    // the one the message had been sent to.
    add("receivedStatus(" + to + "," + id + "," + std::to_string(toRaw(type)) + "," + from + ")");
  }
  void onMessagesCleared(const std::optional<std::string>& to, const std::optional<std::string>& favourite,
                         const std::optional<std::string>& deleteType, const std::string& last) override {
    add("cleared(" + opt(to) + "," + opt(favourite) + "," + opt(deleteType) + "," + last + ")");
  }
  void onMessagesClearedOrDeleted(const std::vector<std::string>& ids) override { add("deleted(" + joined(ids) + ")"); }
  void onMessagesDeletedforEveryone(const std::vector<std::string>& ids, const std::string& by,
                                    const std::string& chat) override {
    // The person who recalled comes before the chat. For a server acknowledgement both are empty,
    // which reads recalled([a,b],,).
    add("recalled(" + joined(ids) + "," + by + "," + chat + ")");
  }
  void onCalllogCleared(const std::optional<std::string>& to, bool all, const std::string& last,
                        const std::vector<std::string>& ids) override {
    // "all" or "some" stands for the flag. The tables fill last for a full clear and the bracketed
    // list for a partial one, so the two forms cannot be confused.
    add("calllogCleared(" + opt(to) + "," + (all ? "all" : "some") + "," + last + "," + joined(ids) + ")");
  }
  void setOrUpdateFavourite(const std::string& id, bool favourite, bool removeAll) override {
    // The first flag is the new favourite state and the second asks for all to be removed:
    // favourite(m1,true,false) sets one, favourite(,false,true) clears everything.
    add("favourite(" + id + "," + (favourite ? "true" : "false") + "," + (removeAll ? "true" : "false") + ")");
  }
  void clearAllConversationForSyncedDevice() override { add("clearAll"); }
  void clearAllCallLogs() override { add("clearAllCallLogs"); }

  // XMPPProfileDelegate
  void userCameOnline(const std::string& j) override { add("online(" + j + ")"); }
  void userWentOffline(const std::string& j) override { add("offline(" + j + ")"); }
  void userProfileFetched(const std::string& j, std::shared_ptr<ProfileDetails> p) override {
    // A missing profile is written as null, so a test can expect a fetch that brought no data.
    add("profileFetched(" + j + "," + (p ? p->nickName : "null") + ")");
  }
  void usersProfilesFetched() override { add("profilesFetched"); }
  void blockedThisUser(const std::string& j) override { add("blocked(" + j + ")"); }
  void unblockedThisUser(const std::string& j) override { add("unblocked(" + j + ")"); }
  void userUpdatedTheirProfile(const std::string& j, std::shared_ptr<ProfileDetails> p) override {
    add("profileUpdated(" + j + "," + (p ? p->nickName : "null") + ")");
  }
  void userBlockedMe(const std::string& j) override { add("blockedMe(" + j + ")"); }
  void userUnBlockedMe(const std::string& j) override { add("unblockedMe(" + j + ")"); }
  void usersIBlockedListFetched(const std::vector<std::string>& l) override { add("iBlocked(" + joined(l) + ")"); }
  void usersBlockedMeListFetched(const std::vector<std::string>& l) override { add("blockedMeList(" + joined(l) + ")"); }
  void hideUserLastSeen() override { add("hideLastSeen"); }
  void getUserLastSeen() override { add("lastSeen"); }
  void userDeletedTheirAccount(const std::string& j) override { add("accountDeleted(" + j + ")"); }
  void userRegisterUpdate(const std::string& j) override { add("registerUpdate(" + j + ")"); }

  // XMPPTypingStatusDelegate
  void onChatTypingStatusChanged(const std::string& j, TypingStatus s) override {
    // The state is logged as the text from description(), such as composing or gone, not as a
    // number.
    add("typing(" + j + "," + description(s) + ")");
  }
  void onGroupChatTypingStatusChanged(const std::string& g, const std::string& j, TypingStatus s) override {
    add("groupTyping(" + g + "," + j + "," + description(s) + ")");
  }

  // XMPPGroupDelegate
  void didReceiveUseraddedMessage(std::shared_ptr<ProfileDetails> participant, std::shared_ptr<ProfileDetails> publisher,
                                  std::shared_ptr<GroupParticipantDetail> member, bool isFromPush,
                                  bool groupCreated) override {
    // The flags are spelled as words, so three neighbouring values stay readable: an ordinary
    // member added over the stream to an existing group ends in member,stream,joined.
    add("userAdded(" + opt(participant->jid) + "," + opt(publisher->jid) + "," +
        (member->isAdminMember ? "admin" : "member") + "," + (isFromPush ? "push" : "stream") + "," +
        (groupCreated ? "created" : "joined") + ")");
  }
  void didAddParticipantSuccessMessage(const std::string& m) override { add("addParticipant(" + m + ")"); }
  void didAdminRemoveParticipant(const std::string& m) override { add("adminRemove(" + m + ")"); }
  void didAdminRemoveParticipantReceiveMessage(std::shared_ptr<ParticipantDetails> p) override {
    add("removedEvent(" + opt(p->jid) + "," + p->removeParticipantJid + "," + p->retractId + "," + p->newAdmin + ")");
  }
  void didGroupUserProfileFetch(const std::string& g, std::shared_ptr<GroupModel> m) override {
    add("groupProfile(" + g + "," + (m ? m->groupName : "null") + ")");
  }
  void didGroupProfileFetch(const std::string& g) override { add("groupProfileFetch(" + g + ")"); }
  void didGroupInfoProfileUpdated(const std::string& m) override { add("groupInfoUpdated(" + m + ")"); }
  void didMakeAdmin(const std::string& m) override { add("makeAdmin(" + m + ")"); }
  void didGroupInfoUpdatedMessage(std::shared_ptr<ParticipantDetails> p) override {
    add("groupInfoEvent(" + opt(p->jid) + "," + p->groupName + "," + p->groupImage + ")");
  }
  void didMakeAdminMessage(std::shared_ptr<ParticipantDetails> p) override {
    add("makeAdminEvent(" + p->doneBy + "," + p->newAdmin + ")");
  }
  void didExitFromGroup(const std::string& m) override { add("exit(" + m + ")"); }
  void didDeleteFromGroup(const std::string& m) override { add("deleteGroup(" + m + ")"); }
  void didReceiveGroupDeleteMessage(const std::string& g, const std::string& from) override {
    add("groupDeletedEvent(" + g + "," + from + ")");
  }
  void didGroupDeleteLocally(const std::string& g) override { add("deleteLocally(" + g + ")"); }
  void didReceiveParticipantMessage(const std::vector<std::shared_ptr<ProfileDetails>>&,
                                    std::shared_ptr<GroupModel>) override {
    // The arguments are left out, so tests can check that the call came and where in the order,
    // but not what it carried.
    add("participantMessage");
  }
  void didGetParticipant(const std::vector<std::shared_ptr<ProfileDetails>>& list,
                         std::shared_ptr<GroupModel> m) override {
    // Logs the number of profiles, not their content. "null" means that no group model was passed,
    // while "-" means a model without an id.
    add("participants(" + std::to_string(list.size()) + "," + (m ? opt(m->groupId) : "null") + ")");
  }
  void didReceiveParticipantForGroupId(const std::string& g) override { add("participantsFor(" + g + ")"); }
  void didGroupCreate(const std::string& m) override { add("groupCreate(" + m + ")"); }
  void didGetGroups(const std::vector<std::shared_ptr<ProfileDetails>>& g, const std::string& m) override {
    add("groups(" + std::to_string(g.size()) + "," + m + ")");
  }

  // the others
  void didLogoutWeb(const std::string& s) override { add("webLogout(" + s + ")"); }
  // The std::string around the first literal is required: both operands would otherwise be
  // character pointers, which cannot be added.
  void didReceiveLogout(bool deleteAccount) override { add(std::string("logout(") + (deleteAccount ? "true" : "false") + ")"); }
  void updateArchiveUnArchiveChats(const std::string& to, bool status) override {
    add("archive(" + to + "," + (status ? "true" : "false") + ")");
  }
  void updateArchivedSettings(bool status) override { add(std::string("archiveSettings(") + (status ? "true" : "false") + ")"); }
  void didBlock(std::shared_ptr<AdminBlock> b) override {
    // The conditional covers all three fields at once, so a null block gives adminBlock(null),
    // while a block with missing fields gives a "-" for each.
    add("adminBlock(" + (b ? opt(b->blockedStatus) + "," + opt(b->blockedJid) + "," + opt(b->chatType) : "null") + ")");
  }

 private:
  // Guards log_; add(), log() and clear() each hold it for their whole body.
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// A summary of a result dictionary's "data" for the log.
inline std::string dataSummary(const ResultDict& r) {
  // Returns nothing, not even a comma, when the key is absent, so a completion without data ends
  // right after its message.
  if (!r.contains("data")) return "";
  // The typed reads are tried one after another and the first that yields a pointer decides the
  // label. Each label starts with its own comma because the text is appended directly to the
  // message.
  if (auto* p = r.data<std::shared_ptr<ProfileDetails>>()) return ",profile:" + opt((*p)->jid);
  if (auto* l = r.data<std::vector<std::shared_ptr<ProfileDetails>>>()) return ",profiles:" + std::to_string(l->size());
  if (auto* g = r.data<std::shared_ptr<GroupModel>>()) return ",group:" + opt((*g)->groupId);
  if (auto* j = r.data<std::vector<std::string>>()) return ",jids:" + joined(*j);
  if (auto* s = r.data<std::string>()) return ",text:" + *s;
  if (auto* b = r.data<bool>()) return std::string(",bool:") + (*b ? "true" : "false");
  // Keeps a value of an unlisted type visible in the log, instead of letting it look like a result
  // without data.
  return ",other";
}

// GoogleTest makes a new object of this class for each test, so every test starts with its own
// manager, router, recorder and directory. State kept outside the object, such as QorDefaults and
// the application state, is not covered by that and is set again in SetUp.
class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signed-in user exists before the manager is built and outlives it, as TearDown releases
    // them in the opposite order.
    user.emplace(tmp.path());
    // One of the tests sets this flag to true, and it would otherwise carry over to tests that
    // expect a call payload.
    QorDefaults::setIsBlockedByAdmin(false);
    platform::Application::setState(platform::ApplicationState::active);
    auto t = std::make_unique<qortest::FakeTransport>();
    // Set before the manager takes the transport, so it sees an authenticated stream from its
    // first look and no login exchange is needed.
    t->st = XmppStreamState::authenticated;
    // Must be taken before the move below, which leaves t empty. The pointer owns nothing and must
    // not be used once the manager has been reset.
    stream = t.get();
    XmppEnvironment env;
    // The resource is the one the test stanzas use in their to addresses, so those are addressed
    // to this very device.
    env.account = [] { return XmppAccount{kDomain, 5222, kMyJid, "Mobile-test0001", "", std::nullopt}; };
    manager = std::make_unique<XMPPConnectionManager>(std::move(t), env);
    manager->setIqManager(std::make_shared<IQManager>());
    manager->setMessageManager(std::make_shared<XMPPMessageManager>());
    // Installed once the manager has its IQ and message managers, and before any test can feed it
    // a stanza.
    router = XmppInboundRouter::install(*manager);
    // The same recorder is registered for all eight roles here and below; a role left out would
    // make its calls vanish from the log.
    manager->setMessageDelegate(recorder);
    manager->setProfileDelegate(recorder);
    manager->setTypingDelegate(recorder);
    manager->setGroupDelegate(recorder);
    manager->setWebLogoutDelegate(recorder);
    manager->setLogoutDelegate(recorder);
    manager->setArchiveDelegate(recorder);
    manager->setAdminBlockDelegate(recorder);
    // The callback captures this, so the token has to be kept for TearDown to remove the observer
    // while the fixture still exists.
    token = platform::NotificationCenter::defaultCenter().addObserver(
        kCallPayloadReceived, [this](const platform::Notification& n) {
          // The payload is logged as its JSON text behind the word call, so the expected rows
          // depend on the key order of dump(). A notification whose object is not a
          // CallPayloadJson adds no line.
          if (auto* payload = n.objectAs<CallPayloadJson>()) recorder->add("call" + payload->dump());
        });
  }
  void TearDown() override {
    // Comes first, so that nothing announced while the manager is being destroyed can reach the
    // fixture's callback.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Destroyed ahead of the user whose account it was working with.
    manager.reset();
    user.reset();
  }

  // Registers a completion under `id` that writes "complete(<ok>,<code or ->,<message><data>)".
  // A request sent under the id (to `to` when given: the address its answer comes from).
  void pending(const std::string& id, const std::string& to = "") {
    XmlElement iq("iq");
    iq.setAttribute("type", "get").setAttribute("id", id);
    // Left off when empty, so the request carries no to attribute at all instead of a blank one.
    if (!to.empty()) iq.setAttribute("to", to);
    // The recorder, not the fixture: a completion the manager leaves pending may run after the test.
    manager->sendIQ(iq, [recorder = recorder](bool ok, std::optional<QorError> e, ResultDict r) {
      recorder->add(std::string("complete(") + (ok ? "true" : "false") + "," +
                    (e ? std::to_string(e->code()) : "-") + "," + r.message().value_or("<none>") + dataSummary(r) +
                    ")");
    });
  }

  static XmlElement parsed(const std::string& xml) {
    auto element = XmlElement::parse(xml);
    // Records the failure without stopping, since the fatal assertions need a function that
    // returns void and this one returns an element.
    if (!element) ADD_FAILURE() << "does not parse: " << xml;
    // The bare message only lets the caller carry on; the test has already been marked as failed,
    // so an empty expected log cannot hide a typing error in the XML.
    return element.value_or(XmlElement("message"));
  }

  // Declared first and therefore destroyed last, after everything that may still have files in the
  // directory.
  qortest::TempDir tmp;
  std::optional<qortest::SignedInUser> user;
  qortest::FakeTransport* stream = nullptr;
  std::unique_ptr<XMPPConnectionManager> manager;
  std::shared_ptr<XmppInboundRouter> router;
  // Created with the fixture, so it is ready when SetUp registers it. Holding it here keeps the
  // delegates alive for the whole test, and pending() copies the pointer into its completions.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  platform::ObserverToken token = 0;
};

}  // namespace quorvane::inboundtest
