// The chat facade's unit-test world: ChatManager::shared() on a stream driven by hand
// (FakeTransport), the shared network monitor on a ManualPathSource, the host-pumped main queue,
// and a chat database under a temporary device root (ChatDbTest). ChatManager lives for the
// process, so each test starts from a reset: not suspended, no open chat, no delegates, stream
// closed, network down.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chat/call_seams.h"
#include "chat/work_after_login.h"
#include "core/net_status_queue.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "support/chat_db_fixture.h"
#include "support/fake_transport.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {

struct ChatWorld {
  std::shared_ptr<quorvane::platform::ManualPathSource> paths;
  FakeTransport* stream = nullptr;
  quorvane::XMPPConnectionManager* manager = nullptr;
  quorvane::QorXmppController* controller = nullptr;
};

// Made once per process, before ChatManager::shared().
inline ChatWorld& chatWorld() {
  static ChatWorld* world = [] {
    using namespace quorvane;
    platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
    auto* w = new ChatWorld();
    w->paths = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
    NetStatus::shared().setPathSource(w->paths);
    auto transport = std::make_unique<FakeTransport>();
    w->stream = transport.get();
    w->manager = new XMPPConnectionManager(std::move(transport), defaultXmppEnvironment());
    w->controller = new QorXmppController(*w->manager);
    QorXmppController::useForTesting(w->controller);
    return w;
  }();
  return *world;
}

// Records the host's connection events and every seam call.
class HostEvents : public quorvane::ConnectionEventDelegate {
 public:
  void onConnected() override { add("onConnected"); }
  void onDisconnected() override { add("onDisconnected"); }
  void onConnectionFailed(const quorvane::QorError& e) override {
    add("onConnectionFailed " + std::string(quorvane::qorErrorCaseName(e.errorCase())) + " " + e.message() + " " +
        std::to_string(e.code()));
  }
  void onReconnecting() override { add("onReconnecting"); }
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The work after login as a list of step names: the library's own steps are not run (tests of a
// step call it directly); `failing` names a step that throws.
class RecordedSteps : public quorvane::AfterLoginSteps {
 public:
  std::string failing;
  bool permissionChanged = true;

  void fetchProfilesNeedingSync() override { add("profiles"); }
  void fetchRoster() override { add("roster"); }
  bool isContactPermissionChanged() override { return permissionChanged; }
  void syncContacts() override { add("contactSync"); }
  void replayQueuedUnarchives() override { add("unarchives"); }
  void startSeenReceiptsAfterLogin() override { add("seenCatchUp"); }
  void sendPendingReceiptMessages() override { add("pendingReceipts"); }
  void replayQueuedRecentDeletions() override { add("recentDeletions"); }
  void replayQueuedMessageDeletionsForMe() override { add("deletionsForMe"); }
  void replayQueuedMessageDeletionsForEveryone() override { add("deletionsForEveryone"); }
  void replayQueuedFavourites() override { add("favourites"); }
  void sendNotAcknowledgeMessages() override { add("resend"); }
  void replayQueuedUploads() override { add("uploads"); }
  void replayQueuedClearChats() override { add("clearChats"); }
  void replayQueuedCallLogDeletions() override { add("callLogDeletions"); }
  void fetchFirstRecentChatPage() override { add("recentPage1"); }
  void fetchGroups() override { add("groups"); }
  void fetchBlockedUsers() override { add("blocked"); }
  void fetchUserSettings() override { add("userSettings"); }
  void refreshGroupParticipants() override { add("participants"); }
  void fetchRecentChatProfiles() override { add("recentProfiles"); }
  void fetchCallLogs() override { add("callLogs"); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void add(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
    }
    if (name == failing) throw std::runtime_error("step failed");
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ChatTest : public ChatDbTest {
 protected:
  void SetUp() override {
    ChatDbTest::SetUp();
    world = &chatWorld();
    chat = &quorvane::ChatManager::shared();
    // The call side answers no call; its connections and call-log operations are only recorded.
    quorvane::callseams::setAnswersForTesting(
        {nullptr, nullptr, [calls = seamCallsShared] { calls->add("CallManager.connectCallServers"); },
         [calls = seamCallsShared] { calls->add("CallLogManager.deleteCallLogs"); },
         [calls = seamCallsShared](const std::optional<std::string>&, bool, const std::string&,
                                   const std::vector<std::string>&) { calls->add("CallLogManager.clearCalllog"); },
         [calls = seamCallsShared] { calls->add("CallLogDelegate.clearAllCallLog"); },
         [calls = seamCallsShared](std::int64_t, bool) { calls->add("CallLogManager.getCallLogs"); }});
    setNetwork(false);
    closeStream();
    quorvane::platform::Application::setState(quorvane::platform::ApplicationState::active);
    settle();
    quorvane::ChatManager::setIsConnectionSuspended(false);
    quorvane::ChatManager::setOnGoingChatUser("");
    chat->setConnectionDelegate(host);
    quorvane::setAfterLoginStepsForTesting(afterLogin);
    world->stream->disconnectCloses = true;
    // Every test sees only the stanzas sent since it began.
    std::lock_guard lock(world->stream->mutex);
    world->stream->sent.clear();
    sentMark = 0;
  }
  void TearDown() override {
    world->manager->invalidateReconnectionTimer();
    closeStream();
    chat->setConnectionDelegate(nullptr);
    quorvane::chatSessionQueue().sync([] {});
    quorvane::setAfterLoginStepsForTesting(nullptr);
    quorvane::callseams::setAnswersForTesting({});
    settle();
    ChatDbTest::TearDown();
  }

  // Lets every queued path reach the main queue, then runs the main queue until idle.
  static void settle() {
    using namespace quorvane::platform;
    DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    MainLoop::runUntilIdle();
  }
  void setNetwork(bool up) {
    world->paths->deliver(up ? quorvane::platform::satisfiedPath() : quorvane::platform::unsatisfiedPath());
    settle();
  }
  void closeStream() {
    if (world->stream->st != quorvane::XmppStreamState::disconnected) world->stream->serverCloses();
    settle();
  }
  // A signed-in account (what initialize leaves), without connecting.
  void signIn() {
    quorvane::QorDefaults::setXmppDomain(kDomain);
    quorvane::QorDefaults::setXmppPort(5222);
    quorvane::QorDefaults::setMyXmppUsername("me");
    quorvane::QorDefaults::setMyXmppPassword("secret");
    quorvane::QorDefaults::setMyJid(kMe);
    quorvane::QorDefaults::setIsLoggedIn(true);
  }
  // The server accepts the stream the library opened, and the login.
  void serverAcceptsLogin() {
    world->stream->serverAccepts();
    settle();
  }

  // Signed in, online, the stream connected and authenticated; what was sent so far is forgotten.
  void goOnline() {
    signIn();
    quorvane::ChatManager::setIsConnectionSuspended(true);  // nothing connects on its own
    setNetwork(true);
    quorvane::ChatManager::connect();
    settle();
    serverAcceptsLogin();
    ASSERT_TRUE(world->manager->isConnectedAndAuthenticated());
    pump();
    sentMark = world->stream->sentCopy().size();
  }
  // Lets the inbound queue and the main queue run until both are idle.
  static void pump() {
    for (int i = 0; i < 3; ++i) {
      quorvane::chatSessionQueue().sync([] {});
      quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
      settle();
    }
  }
  // The stanzas sent since the last call (or since goOnline).
  std::vector<std::string> sent() {
    auto all = world->stream->sentCopy();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(sentMark, all.size())), all.end());
    sentMark = all.size();
    return out;
  }
  static std::string idOf(const std::string& stanza) { return *quorvane::XmlElement::parse(stanza)->attribute("id"); }
  // The server's answer to a request: "result" with the payload, or "error".
  void answer(const std::string& request, const std::string& type, const std::string& payload = "",
              const std::string& from = "") {
    world->stream->deliver("<iq xmlns='jabber:client' type='" + type + "' id='" + idOf(request) + "'" +
                           (from.empty() ? "" : " from='" + from + "'") + " to='" + kMe + "/Mobile-1'>" + payload +
                           "</iq>");
    pump();
  }

  // Seams also run on other threads (the chat facade's start-up work on the global pool), and the
  // library calls the hook outside its own lock: a call that took the hook before tear-down
  // removed it can still be adding after the fixture is gone. The hook holds the list, so such a
  // late add writes into a list still alive.
  struct SeamCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string c) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(c));
    }
    std::vector<std::string> copy() {
      std::lock_guard lock(mutex);
      return calls;
    }
    int count(const std::string& name) {
      std::lock_guard lock(mutex);
      return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
  };
  std::shared_ptr<SeamCalls> seamCallsShared = std::make_shared<SeamCalls>();
  SeamCalls& seamCalls = *seamCallsShared;

  ChatWorld* world = nullptr;
  quorvane::ChatManager* chat = nullptr;
  std::size_t sentMark = 0;
  std::shared_ptr<HostEvents> host = std::make_shared<HostEvents>();
  // The steps every login of the test runs instead of the library's.
  std::shared_ptr<RecordedSteps> afterLogin = std::make_shared<RecordedSteps>();
};

}  // namespace qortest
