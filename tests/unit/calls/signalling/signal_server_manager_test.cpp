// The room control without a server: no signalling URL anywhere (no socket, silent no-ops, no
// notification), and the notification handlers of both instances, fed every kind of object.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "calls/signalling/signal_server.h"
#include "calls/signalling/signal_server_manager.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/notification_center.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_utils.h"
#include "support/signalling_recorder.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;
using qortest::onMain;

// Runs during static initialisation, before any test can use the main loop, so the mode is chosen
// ahead of the first queued work. SetUp checks that the choice holds.
const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

// An application-group store that holds no signalling URL.
class NoStoredUrl : public QorCallUtils {
 public:
  // Answers nothing for whatever key is asked. Together with the URL cleared in SetUp this leaves
  // the managers no place to find a server.
  std::optional<std::string> getConfigUserDefault(const std::string&) override { return std::nullopt; }
};

// The base names without the link suffix; the first test uses them as prefixes.
const std::vector<const char*> kNames = {kSocketIdCreatedNotification, kSocketMessageCreatedNotification,
                                         kRoomCreatedNotification,     kRoomJoinNotification,
                                         kRoomJoinedNotification,      kRoomSubscribedNotification,
                                         kSubscriptionFailureNotification};

// Drives the ordinary and the link manager side by side, each with its own recording delegate, so
// that a notification reaching the wrong one is noticed. Both managers are shared objects, so
// every test connects them anew and disconnects them at the end.
class SignalServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::MainLoop::mode(), platform::MainLoopMode::HostPumped);
    platform::Locations::setDeviceRoot(dir.path());
    // Must be in place before connectToSignalServer() below, so that the connection attempt finds
    // no stored URL.
    QorCallUtils::setSharedInstance(std::make_shared<NoStoredUrl>());
    onMain([&] {
      CallManager::shared().setSignalServerUrl(std::nullopt);
      CallManager::shared().setMakeConnectionsOnly(false);
      // The previous test's TearDown dropped the clients and the observers, so both managers have
      // to be connected again before they react to notifications.
      for (auto* m : {&SignalServerManager::shared(), &SignalServerManager::sharedForLink()}) {
        m->connectToSignalServer();
      }
      SignalServerManager::shared().setSocketEventsDelegate(plain);
      SignalServerManager::sharedForLink().setSocketEventsDelegate(link);
    });
  }
  void TearDown() override {
    onMain([] {
      SignalServerManager::shared().disconnectFromSocketServer();
      SignalServerManager::sharedForLink().disconnectFromSocketServer();
      CallManager::shared().setMakeConnectionsOnly(false);
    });
    // Runs what disconnecting left in the queue while the stub and the temporary root are still in
    // place.
    platform::MainLoop::runUntilIdle();
    QorCallUtils::setSharedInstance(nullptr);
    platform::Locations::setDeviceRoot({});
  }
  // Posts on the main queue, where the managers work; the tests read the delegates' lines straight
  // after it.
  static void post(const std::string& name, std::any object) {
    onMain([&] { platform::NotificationCenter::defaultCenter().post(name, object); });
  }

  qortest::TempDir dir;
  std::shared_ptr<qortest::RecordingEventsDelegate> plain = std::make_shared<qortest::RecordingEventsDelegate>();
  std::shared_ptr<qortest::RecordingEventsDelegate> link = std::make_shared<qortest::RecordingEventsDelegate>();
};

// Calls the whole room interface on both managers with no socket behind it. Nothing may crash,
// become connected, reach a delegate or be posted under one of the signalling names.
TEST_F(SignalServerManagerTest, WithoutAnyUrlThereIsNoSocketAndEverythingIsSilent) {
  ASSERT_TRUE(kHostPumped || platform::MainLoop::mode() == platform::MainLoopMode::HostPumped);
  std::vector<std::string> posted;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "", [&](const platform::Notification& n) { posted.push_back(n.name); });
  onMain([] {
    for (auto* m : {&SignalServerManager::shared(), &SignalServerManager::sharedForLink()}) {
      // Inside the lambda a fatal check returns only from the lambda, so the checks after it still
      // run.
      ASSERT_TRUE(m->signalServer());
      EXPECT_FALSE(m->signalServer()->hasSocket());
      EXPECT_FALSE(m->isSocketConnected());
      m->connectToSignalServer();  // not connected: a new client, still without socket
      m->signalServer()->connect();
      m->createAndJoinRoom("ROOM", "me@x", "audio", "call");
      m->subscribeToRoom("ROOM", "me@x", "link", "Me", "");
      m->exitRoom("ROOM", "me@x");
      m->sendMessage("", SignalMessageType::ATTENDED, Json{{"k", "v"}}, "ROOM");
      m->signalServer()->emitMessage(Json{{"k", "v"}});
      m->signalServer()->disconnect();
      EXPECT_FALSE(m->isSocketConnected());
    }
  });
  // Gives delayed work, such as a retry or a time-out, 50 ms to show itself before the silence is
  // checked.
  platform::MainLoop::runFor(std::chrono::milliseconds(50));
  // The observer refers to the local `posted`, so it must be gone before this function returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  for (const auto& name : posted) {
    for (const char* base : kNames) {
      // rfind(base, 0) is 0 exactly when the name starts with the base, so the forms ending in
      // "-LINK" are caught as well.
      EXPECT_NE(name.rfind(base, 0), 0u) << name;
    }
  }
  EXPECT_TRUE(plain->lines().empty());
  EXPECT_TRUE(link->lines().empty());
}

TEST_F(SignalServerManagerTest, NotificationNamesCarryTheLinkSuffixOnlyForTheLinkConnection) {
  // The odd spelling is the name's actual value. Posting and observing both depend on it, so the
  // test pins it letter by letter.
  EXPECT_EQ(SignalServer::notificationName(kRoomCreatedNotification, false), "ROOMCREATEDESSAGE");
  EXPECT_EQ(SignalServer::notificationName(kRoomCreatedNotification, true), "ROOMCREATEDESSAGE-LINK");
  EXPECT_EQ(SignalServer::notificationName(kSubscriptionFailureNotification, true), "SUBSCRIPTIONFAILURE-LINK");
}

// Each notification with each kind of object, on each instance: what reaches which delegate.
TEST_F(SignalServerManagerTest, EachNotificationWithEachKindOfObject) {
  const Json object{{"room", "R"}, {"id", "S1"}};
  struct Kind {
    const char* name;
    std::any object;
    // Says how the handlers should treat the object, not what type it has: an empty JSON object
    // has isObject false because it must be ignored like no object at all.
    bool isText, isObject;
  };
  // "text" is a std::string and "text as json" a JSON value holding the same letters; only the
  // first is accepted as a socket id.
  const std::vector<Kind> kinds = {
      {"text", std::string("S9"), true, false},
      {"object", object, false, true},
      {"empty object", Json::object(), false, false},
      {"array", Json::array({object}), false, false},
      {"number", Json(5), false, false},
      {"text as json", Json("S9"), false, false},
      {"none", std::any(), false, false},
  };
  struct Expect {
    const char* base;
    std::string forText;    // the line a text gives ("" = nothing)
    std::string forObject;  // the line an object gives
  };
  // The socket id is the only notification that takes a text; the other six take an object.
  // Success and failure of a subscription arrive at the same delegate method and differ only in
  // its flag.
  const std::vector<Expect> table = {
      {kSocketIdCreatedNotification, "id S9", ""},
      {kSocketMessageCreatedNotification, "", "message " + object.dump()},
      {kRoomCreatedNotification, "", "created " + object.dump()},
      {kRoomJoinNotification, "", "join " + object.dump()},
      {kRoomJoinedNotification, "", "joined " + object.dump()},
      {kRoomSubscribedNotification, "", "subscribed true " + object.dump()},
      {kSubscriptionFailureNotification, "", "subscribed false " + object.dump()},
  };
  // Seven names, seven kinds and two connections make 98 combinations. For example, the socket id
  // name with "text" gives the line "id S9", and with "object" it gives nothing.
  for (const auto& row : table) {
    for (const auto& kind : kinds) {
      for (bool forLink : {false, true}) {
        SCOPED_TRACE(std::string(row.base) + " / " + kind.name + (forLink ? " / link" : ""));
        plain->clear();
        link->clear();
        post(SignalServer::notificationName(row.base, forLink), kind.object);
        std::vector<std::string> want;
        if (kind.isText && !row.forText.empty()) want.push_back(row.forText);
        if (kind.isObject && !row.forObject.empty()) want.push_back(row.forObject);
        EXPECT_EQ((forLink ? link : plain)->lines(), want);
        // The two connections must not overhear each other: a name with the suffix reaches only
        // the link delegate and one without it only the ordinary delegate.
        EXPECT_TRUE((forLink ? plain : link)->lines().empty());
      }
    }
  }
  EXPECT_TRUE(plain->allOnMainQueue());
}

TEST_F(SignalServerManagerTest, SocketIdIsStoredAndWithheldOnlyOnTheOrdinaryConnectionWithoutACall) {
  // In this mode the ordinary connection stores its id but does not tell its delegate, while the
  // link connection below reports its id regardless.
  onMain([] { CallManager::shared().setMakeConnectionsOnly(true); });
  post(kSocketIdCreatedNotification, std::string("plain-id"));
  EXPECT_TRUE(plain->lines().empty());
  EXPECT_EQ(onMain([] { return SignalServerManager::shared().mySocketId(); }), "plain-id");
  EXPECT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), "plain-id");

  post(SignalServer::notificationName(kSocketIdCreatedNotification, true), std::string("link-id"));
  EXPECT_EQ(link->lines(), std::vector<std::string>{"id link-id"});
  EXPECT_EQ(onMain([] { return SignalServerManager::sharedForLink().mySocketId(); }), "link-id");
  // Call control has a single id, which the latest connection overwrites, whereas each manager
  // keeps its own: "plain-id" is still there in the next check.
  EXPECT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), "link-id");
  EXPECT_EQ(onMain([] { return SignalServerManager::shared().mySocketId(); }), "plain-id");

  // With a call, the ordinary connection hands its (new) id on too.
  onMain([] { CallManager::shared().setMakeConnectionsOnly(false); });
  post(kSocketIdCreatedNotification, std::string("plain-2"));
  EXPECT_EQ(plain->lines(), std::vector<std::string>{"id plain-2"});
  EXPECT_EQ(onMain([] { return SignalServerManager::shared().mySocketId(); }), "plain-2");
}

TEST_F(SignalServerManagerTest, DisconnectClearsTheIdsAndTheDelegateAndStopsObserving) {
  for (bool forLink : {false, true}) {
    SCOPED_TRACE(forLink ? "link" : "plain");
    auto& m = forLink ? SignalServerManager::sharedForLink() : SignalServerManager::shared();
    auto& delegate = forLink ? link : plain;
    post(SignalServer::notificationName(kSocketIdCreatedNotification, forLink), std::string("an-id"));
    // Makes sure there is an id to lose; without it the nullopt checks after the disconnect would
    // prove nothing.
    ASSERT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), "an-id");
    onMain([&] { m.disconnectFromSocketServer(); });
    EXPECT_EQ(onMain([&] { return m.mySocketId(); }), std::nullopt);
    EXPECT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), std::nullopt);
    EXPECT_FALSE(onMain([&] { return m.socketEventsDelegate() != nullptr; }));
    EXPECT_FALSE(onMain([&] { return m.signalServer() != nullptr; }));
    // Observers gone: a delegate set again hears nothing, and the id is not stored.
    onMain([&] { m.setSocketEventsDelegate(delegate); });
    // Drops the line that "an-id" left earlier. The delegate was set again just above because
    // disconnecting cleared it, so silence from here on can only come from the missing observers.
    delegate->clear();
    post(SignalServer::notificationName(kSocketIdCreatedNotification, forLink), std::string("late"));
    post(SignalServer::notificationName(kRoomCreatedNotification, forLink), Json{{"room", "R"}});
    EXPECT_TRUE(delegate->lines().empty());
    EXPECT_EQ(onMain([&] { return m.mySocketId(); }), std::nullopt);
  }
}

// addObservers() registers each name once, however often it runs.
TEST_F(SignalServerManagerTest, AddingObserversAgainDoesNotDoubleTheCalls) {
  // Connecting in SetUp has already registered the observers, so these are repeated registrations;
  // the single "joined" line below shows that they added none.
  onMain([] {
    SignalServerManager::shared().addObservers();
    SignalServerManager::shared().addObservers();
  });
  post(kRoomJoinedNotification, Json{{"jid", "a@x"}});
  EXPECT_EQ(plain->lines(), std::vector<std::string>{"joined {\"jid\":\"a@x\"}"});
}

}  // namespace
