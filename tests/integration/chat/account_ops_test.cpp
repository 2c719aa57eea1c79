// The account operations, typing, the administrator's block events and message reports against
// the local back end: the library registers and signs in through the REST double and prosody;
// bob is a plain libstrophe client; the double's control API sends the server's own events and
// shows the requests it received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

#include <sys/wait.h>

#include "chat_server_fixture.h"
#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "database/database_configuration.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "integration/devserver/strophe_client.h"
#include "integration/messaging/messaging_server_fixture.h"
#include "integration/xmpp/login_record.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/notification_center.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/contact_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"
#include "support/devserver.h"
#include "support/scope_exit.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::StropheClient;
using qortest::withChild;
using Json = nlohmann::json;


// One answer of a library call, flattened so a test can check it after the callback has ended: the
// optional error is reduced to its number, and 0 stands for no error. A default Reply has ok
// false, which is what registerAs hands back when no answer came in time.
struct Reply {
  bool ok = false;
  int code = 0;
  ResultDict dict;
};

// The completions share the list: one that comes after the test stopped waiting (tear-down
// pumps the main queue on) writes into a list still alive.
struct Replies {
  struct Shared {
    std::mutex mutex;
    std::vector<Reply> list;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // The returned callback captures the shared pointer by value and not `this`, so it stays valid
  // when the Replies object on the test's stack is gone. Several calls may use the same Replies;
  // their answers are then told apart by position, in order of arrival.
  QorCompletion completion() {
    return [shared = shared](bool ok, std::optional<QorError> e, ResultDict d) {
      std::lock_guard lock(shared->mutex);
      shared->list.push_back({ok, e ? e->code() : 0, std::move(d)});
    };
  }
  std::size_t size() {
    std::lock_guard lock(shared->mutex);
    return shared->list.size();
  }
  // Returns a copy, because a reference into the vector could dangle once a later answer makes it
  // grow. An index that has no answer yet throws std::out_of_range, so tests wait on size() first.
  Reply at(std::size_t i) {
    std::lock_guard lock(shared->mutex);
    return shared->list.at(i);
  }
};

// Both admin-block delegates write into one list, so their order shows.
struct Calls {
  // Guards `list` for add and copy alike. Tests compare a copy taken under the lock, so an event
  // that arrives during the comparison cannot change it halfway.
  std::mutex mutex;
  std::vector<std::string> list;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(c));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The leading space lets the delegates append the flag straight to the JID: "host contact " + j +
// s(true) gives "host contact <jid> true", the form the expected lists are written in.
std::string s(bool b) { return b ? " true" : " false"; }

// The current-user delegate's group and contact calls share their names with the admin-block
// delegate's, so it is a class of its own.
struct CurrentUser : AdminBlockCurrentUserDelegate {
  // Holds a reference to the fixture's list, not a copy, so the Calls object must outlive the
  // delegate's last callback. The fixture's TearDown detaches the delegates while its `calls`
  // member still exists.
  explicit CurrentUser(Calls& c) : calls(c) {}
  void didBlockOrUnblockCurrentUser(const std::string& j, bool b) override { calls.add("current user " + j + s(b)); }
  void didBlockOrUnblockGroup(const std::string& j, bool b) override { calls.add("current group " + j + s(b)); }
  void didBlockOrUnblockContact(const std::string& j, bool b) override { calls.add("current contact " + j + s(b)); }
  Calls& calls;
};

// The application's side of two interfaces in one object, writing to the same list as CurrentUser.
// The "host" and "current" prefixes are what tells the two apart when both hear of one event;
// "logout" carries no JID.
struct Host : AdminBlockDelegate, LogoutDelegate {
  explicit Host(Calls& c) : calls(c) {}
  void didBlockOrUnblockContact(const std::string& j, bool b) override { calls.add("host contact " + j + s(b)); }
  void didBlockOrUnblockSelf(const std::string& j, bool b) override { calls.add("host self " + j + s(b)); }
  void didBlockOrUnblockGroup(const std::string& j, bool b) override { calls.add("host group " + j + s(b)); }
  void didReceiveLogout() override { calls.add("logout"); }
  Calls& calls;
};

// Adds to the chat fixture a view of what the REST double received, a blocking registration,
// direct access to the message store, and one call list shared by the delegates a test installs.
class AccountThroughServer : public chattest::ChatServerTest {
 protected:
  void SetUp() override {
    ChatServerTest::SetUp();
    // Follows the base set-up so that this server's address is the one in force when the test body
    // makes its first REST request.
    QorDefaults::setBaseURL(server.restBaseUrl());
  }
  void TearDown() override {
    // ChatManager is one object for the whole process, while the delegates refer to this fixture's
    // `calls`. They are detached before the base tear-down, which still pumps the main queue, so a
    // late event cannot reach a list that is about to be destroyed or turn up in the next test.
    ChatManager::shared().setAdminBlockDelegate(nullptr);
    ChatManager::shared().setAdminBlockCurrentUserDelegate(nullptr);
    ChatManager::shared().setLogoutDelegate(nullptr);
    ChatServerTest::TearDown();
  }
  // Asks the double for the requests to one endpoint since the start (since=0). Parsing runs with
  // exceptions off, so an answer that is not JSON, or has no "requests", becomes an empty array,
  // and the caller's size check fails instead of the test ending in an exception.
  Json received(const std::string& endpoint) {
    const auto a = qortest::httpRequest("GET", server.controlUrl() + "/control/received?since=0&endpoint=" + endpoint);
    const Json j = Json::parse(a.body, nullptr, false);
    return j.is_object() && j.contains("requests") ? j["requests"] : Json::array();
  }
  // Turns the asynchronous registration into a blocking call. On a timeout it records a failure
  // and returns a default Reply, whose ok is false, so a caller that asserts ok stops before it
  // reads the dictionary.
  Reply registerAs(const std::string& id) {
    Replies r;
    ChatManager::registerApiService(id, "device-token", "voip-token", false, false, std::nullopt, std::nullopt,
                                    PushServerType::firebase, r.completion());
    EXPECT_TRUE(until([&] { return r.size() == 1; })) << server.logTail();
    return r.size() ? r.at(0) : Reply{};
  }
  // Counts the message rows of every chat, so 0 means the whole store was emptied and not just the
  // conversation with bob.
  std::size_t messageCount() {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db->objects<Message>().size();
  }
  // Writes an incoming row straight through the message manager, with no stanza involved. Tests
  // use it to plant a message whose survival or loss shows whether the database was wiped; `time`
  // sets its place in the chat's order.
  void storeFromBob(const std::string& id, double time, const std::string& text) {
    Message m;
    m.messageID = id;
    m.chatUserJid = jid("bob");
    m.senderJid = jid("bob");
    m.isOutgoing = false;
    m.messageTime = time;
    m.textContent = text;
    m.msgStatus = 5;
    QorDatabaseController::shared().messageManager().saveMessage(m);
  }

  Calls calls;
};

// Off until the login after the new-user wipe is made reliable: about one run in four the stream
// does not come back after registering a second user.
TEST_F(AccountThroughServer, RegisteringLogsInAndOnlyAnotherUserWipesTheDevice) {
  QorDefaults::setXmppDomain("");
  // Mixed case on purpose: the name must come back as "regcarol", and the later registration in
  // lower case must count as the same user.
  const auto first = registerAs("RegCarol");
  ASSERT_TRUE(first.ok) << first.code << " " << first.dict.message().value_or("");
  ASSERT_TRUE(first.dict.get<bool>("newLogin"));
  EXPECT_TRUE(*first.dict.get<bool>("newLogin"));
  EXPECT_EQ(QorDefaults::myXmppUsername(), "regcarol");  // sent lower-cased
  EXPECT_EQ(qortest::httpRequest("GET", server.controlUrl() + "/control/users/regcarol").status, 200);
  ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();
  EXPECT_EQ(QorDefaults::myJid(), jid("regcarol"));

  // The marker row for the rest of the test: it has to survive the second registration of regcarol
  // (count 1) and be gone after regdave registers (count 0).
  storeFromBob("kept", 1e15, "hello");
  const auto again = registerAs("regcarol");
  ASSERT_TRUE(again.ok);
  EXPECT_FALSE(*again.dict.get<bool>("newLogin"));
  EXPECT_EQ(messageCount(), 1u);
  ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();

  // A different user on the same device. The answer says newLogin again, and carol's messages must
  // not be left for dave to see.
  const auto other = registerAs("regdave");
  ASSERT_TRUE(other.ok);
  EXPECT_TRUE(*other.dict.get<bool>("newLogin"));
  EXPECT_EQ(messageCount(), 0u);
  ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();
  EXPECT_EQ(QorDefaults::myJid(), jid("regdave"));
}

// The example host in a child process, driven by line commands, registers its user the way an
// application does, logs in with the account the server answered, sends a text to bob and prints,
// from the chat facade's message delegate, bob's answer and the status changes of its own text;
// then it quits with status 0.
TEST_F(AccountThroughServer, TheExampleHostRegistersItsUserAndLogsInWithTheAnswer) {
  auto bob = peer("bob");
  const auto log = deviceRoot.path() / "host.log";
  // The child gets a device root of its own below the test's, so its settings and database do not
  // mix with those of the library in this process. Its stdin is held open because the commands are
  // written to it as the test goes on.
  qortest::ChildProcess host({QOR_BINARY_DIR "/examples/quorvane_example",
                              "--device-root", (deviceRoot.path() / "host").string(),
                              "--rest-url", server.restBaseUrl(),
                              "--rest-ca", server.caFile().string(),
                              "--ca-file", server.caFile().string(),
                              "--login-key", chattest::kKeyMaterial,
                              "--iv", chattest::kIV,
                              "--network", "wifi"},
                             log, {}, {}, /*holdStdin=*/true);
  // Reads the whole log again at every call, since the child keeps appending to it; a copy taken
  // earlier, such as `text` below, does not grow.
  auto output = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto printed = [&](const std::string& line) {
    return until([&] { return output().find(line) != std::string::npos; }, std::chrono::seconds(30));
  };
  ASSERT_TRUE(host.write("register HostDan\n"));
  ASSERT_TRUE(printed("host: connected\n")) << output() << server.logTail();
  EXPECT_NE(output().find("host: registered: new login"), std::string::npos) << output();
  EXPECT_NE(output().find("host: account hostdan@" + server.domain() + "\n"), std::string::npos) << output();
  EXPECT_NE(output().find("host: network wifi"), std::string::npos) << "the host says it reports the path";
  ASSERT_TRUE(host.write("send " + jid("bob") + " hi bob\n"));
  ASSERT_TRUE(printed("host: send answered: sent ")) << output() << server.logTail();
  const std::string text = output();
  // The searched prefix "host: send answered: sent " is 26 characters long, so the id starts 26
  // past the place where it was found; the next 32 characters are taken as the message id.
  const std::string id = text.substr(text.find("host: send answered: sent ") + 26, 32);
  const XmlElement* got = bob->await(qortest::withId(id));
  ASSERT_NE(got, nullptr) << bob->dump();
  EXPECT_EQ(qortest::peerReads(got->child("body")->text(), id).value("message", ""), "hi bob")
      << "the text after the JID, its space kept";

  // Bob's client is a bare stream that sends no receipts by itself, so the test writes one. The
  // stanza has its own id ("d-" and the text's id), while the inner `delivered` element names the
  // text it confirms; that inner id is the one expected in the host's status line.
  bob->send("<message type='chat' to='" + jid("hostdan") + "' id='d-" + id +
            "'><delivered xmlns='urn:xmpp:receipts' id='" + id + "'/></message>");
  EXPECT_TRUE(printed("host: status " + id + " delivered")) << output();
  bob->send(qortest::MessagingServerTest::chatMessage(jid("hostdan"), "from-bob", "hello host"));
  EXPECT_TRUE(printed("host: received from-bob from " + jid("bob") + ": hello host")) << output();
  EXPECT_EQ(qortest::httpRequest("GET", server.controlUrl() + "/control/users/hostdan").status, 200);
  ASSERT_TRUE(host.write("quit\n"));
  EXPECT_TRUE(until([&] { return !host.running(); }, std::chrono::seconds(30)));
  // stop() gives a wait status, not an exit code: WIFEXITED rules out an end by a signal before
  // WEXITSTATUS is read. The wait above lets the host leave by its own "quit" first.
  const int status = host.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output();
  EXPECT_NE(output().find("host: done"), std::string::npos) << output();
}

// The example host in a child process on its own device root, driven by line commands; its
// "host: " lines are read back from its log.
class HostProcess {
 public:
  HostProcess(const qortest::DevServer& server, const std::filesystem::path& root, const std::filesystem::path& log)
      : log_(log),
        process_({QOR_BINARY_DIR "/examples/quorvane_example", "--device-root", root.string(), "--rest-url",
                  server.restBaseUrl(), "--rest-ca", server.caFile().string(), "--ca-file", server.caFile().string(),
                  "--login-key", chattest::kKeyMaterial, "--iv", chattest::kIV, "--network", "wifi"},
                 log, {}, {}, /*holdStdin=*/true) {}

  void send(const std::string& command) { EXPECT_TRUE(process_.write(command + "\n")) << command; }
  // Reads the log from the start and keeps the host's own lines with the six characters "host: "
  // cut off, so "host: connected" becomes "connected". The log only grows, so an event keeps its
  // index, and events().size() taken before a command marks where its answers begin.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("host: ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }
  std::string output() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The first event from index `since` on that starts with `prefix`; "" when none comes in time.
  std::string await(const std::string& prefix, std::size_t since = 0) const {
    // Filled by the first match and then left alone: the inner loop stops as soon as it is not
    // empty. Each poll scans again from `since`, so an event already logged before the call is
    // found as well.
    std::string found;
    qortest::waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));  // the peers' sends go out
          const auto all = events();
          for (std::size_t i = since; i < all.size() && found.empty(); ++i)
            if (all[i].rfind(prefix, 0) == 0) found = all[i];
          return !found.empty();
        },
        std::chrono::seconds(30));
    return found;
  }
  // A listing command's lines after its header "HEADER N".
  std::vector<std::string> listing(const std::string& command, const std::string& header) {
    // Taken before the command is sent. The same listing is asked for repeatedly, and without this
    // mark the header of an earlier answer would be taken for the new one.
    const auto since = events().size();
    send(command);
    const std::string head = await(header + " ", since);
    if (head.empty()) {
      ADD_FAILURE() << "no answer to " << command << "\n" << output();
      return {};
    }
    // The count is what follows the header and one space: for the header "recents" and the line
    // "recents 1", substr(8) is "1". The header may itself contain a space, as in "history <jid>",
    // so the count is cut by length and not by splitting words.
    const auto n = static_cast<std::size_t>(std::stoul(head.substr(header.size() + 1)));
    std::vector<std::string> all;
    std::ptrdiff_t at = 0;
    // The lines follow the header in one write, which the log may show in parts.
    qortest::waitUntil(
        [&] {
          all = events();
          at = std::find(all.begin() + static_cast<std::ptrdiff_t>(since), all.end(), head) - all.begin();
          // True once n lines stand after the header: with the header at index 4 and n = 2, the
          // lines are 5 and 6, so at least 7 events are needed. While the header is not found,
          // `at` equals the size and the test is false.
          return static_cast<std::size_t>(at) + n < all.size();
        },
        std::chrono::seconds(10));
    if (static_cast<std::size_t>(at) + n >= all.size()) return {};
    // Skips the header and returns exactly n lines, so events the host prints after the listing do
    // not get into it.
    return {all.begin() + at + 1, all.begin() + at + 1 + static_cast<std::ptrdiff_t>(n)};
  }
  // Waits for the host to end by itself before stop() collects its wait status; callers check that
  // status for a normal exit with 0.
  int quit() {
    send("quit");
    qortest::waitUntil([&] { return !process_.running(); }, std::chrono::seconds(30));
    return process_.stop();
  }

 private:
  std::filesystem::path log_;
  qortest::ChildProcess process_;
};

// The example host backs up its chats, and a host of the same user on a fresh device root
// restores the file: the recent chats and the history list the same messages, ids and statuses
// included. A store without messages, a missing file and a file of another name fail with the
// library's words; restoring the same file again adds nothing.
TEST_F(AccountThroughServer, TheExampleHostBacksUpItsChatsAndAFreshDeviceRestoresThem) {
  auto bob = peer("bob");
  const std::string me = jid("hostval");
  // Held by pointer so that the process object can be destroyed in the middle of the test, before
  // its device root is deleted.
  auto old = std::make_unique<HostProcess>(server, deviceRoot.path() / "old-device", deviceRoot.path() / "old.log");
  old->send("register HostVal");
  ASSERT_FALSE(old->await("connected").empty()) << old->output() << server.logTail();
  ASSERT_EQ(old->await("registered: "), "registered: new login");

  // One text each way: alice's delivered, bob's received and read.
  old->send("send " + jid("bob") + " for the record");
  const std::string sent = old->await("send answered: sent ");
  ASSERT_FALSE(sent.empty()) << old->output();
  // The id is the last word of "send answered: sent <id>", so everything after the final space is
  // taken.
  const std::string id = sent.substr(sent.rfind(' ') + 1);
  ASSERT_NE(bob->await(qortest::withId(id)), nullptr) << bob->dump();
  bob->send("<message type='chat' to='" + me + "' id='d-" + id + "'><delivered xmlns='urn:xmpp:receipts' id='" + id +
            "'/></message>");
  ASSERT_FALSE(old->await("status " + id + " delivered").empty()) << old->output();
  bob->send(qortest::MessagingServerTest::chatMessage(me, "bob-answer-1", "noted"));
  ASSERT_FALSE(old->await("received bob-answer-1 from ").empty()) << old->output();

  // Each message's line: its id, status, kind, sender and text (the chat may hold notices too).
  std::vector<std::string> history;
  // Looks in `history` by reference, so it sees whichever listing was fetched last. The space
  // after the id keeps one id from matching a longer one that starts with it, such as bob-answer-1
  // and bob-answer-10. A message that is not listed gives "", which matches neither pattern.
  const auto lineOf = [&](const std::string& messageId) {
    const auto at = std::find_if(history.begin(), history.end(),
                                 [&](const std::string& l) { return l.rfind("message " + messageId + " ", 0) == 0; });
    return at == history.end() ? std::string() : *at;
  };
  const std::regex mine("message " + id + " delivered text from me at [0-9]+: for the record");
  const std::regex theirs("message bob-answer-1 delivered text from " + jid("bob") + " at [0-9]+: noted");
  // Bob's text is "received" until the server took the host's delivered receipt.
  qortest::waitUntil(
      [&] {
        // Asks for a new listing on every poll, because the status in a listing already fetched
        // cannot change. The last one stays in `history` and is the reference the restored device
        // is compared with.
        history = old->listing("history " + jid("bob"), "history " + jid("bob"));
        return std::regex_match(lineOf("bob-answer-1"), theirs);
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(std::regex_match(lineOf(id), mine)) << lineOf(id);
  EXPECT_TRUE(std::regex_match(lineOf("bob-answer-1"), theirs)) << lineOf("bob-answer-1");
  const auto recents = old->listing("recents", "recents");
  ASSERT_EQ(recents.size(), 1u) << old->output();
  EXPECT_EQ(recents[0].rfind("recent " + jid("bob") + " chat last bob-answer-1 delivered at ", 0), 0u) << recents[0];
  // A backup file does not carry unread counts: a restored chat counts none.
  const auto withoutUnread = [](std::vector<std::string> lines) {
    // The lines are passed by value, so the stripped form is a copy: "... unread 1" loses that
    // part for the comparison, while the original listing keeps it.
    for (auto& l : lines) l = std::regex_replace(l, std::regex(" unread [0-9]+"), "");
    return lines;
  };

  auto since = old->events().size();
  old->send("backup");
  const std::string finished = old->await("backup finished ", since);
  ASSERT_FALSE(finished.empty()) << old->output();
  // Progress is printed before the end, but the search starts again at `since`, so the 100% line
  // is found although "backup finished" was awaited first.
  EXPECT_FALSE(old->await("backup progress 100%", since).empty()) << old->output();
  const std::filesystem::path file = finished.substr(std::string("backup finished ").size());
  EXPECT_EQ(file.filename(), "Backup_hostval.txt");
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  // The copy goes outside the old device root, which is deleted below. It keeps its file name,
  // since the name is part of what a restore checks, as the failure table further down shows.
  const auto kept = deviceRoot.path() / "kept" / file.filename();
  std::filesystem::create_directories(kept.parent_path());
  std::filesystem::copy_file(file, kept);
  const int status = old->quit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << old->output();
  // The order matters: quit ends the host and yields its status, reset destroys the process
  // object, and then the root is removed, with no running host still writing there. From here on
  // the kept copy is the sole source of the old chats.
  old.reset();
  std::filesystem::remove_all(deviceRoot.path() / "old-device");

  HostProcess fresh(server, deviceRoot.path() / "new-device", deviceRoot.path() / "new.log");
  fresh.send("register HostVal");
  ASSERT_FALSE(fresh.await("connected").empty()) << fresh.output() << server.logTail();
  EXPECT_EQ(fresh.await("registered: "), "registered: new login") << "a fresh device root";
  EXPECT_TRUE(fresh.listing("recents", "recents").empty()) << fresh.output();

  // What fails, in the library's words.
  const auto otherName = deviceRoot.path() / "kept" / "Backup_someone.txt";
  // Same bytes under another user's name, so the refusal can come from the name alone and not from
  // the content.
  std::filesystem::copy_file(kept, otherName);
  // These run before the first successful restore: "No messages available" can be expected only
  // while the fresh store is still empty.
  const struct {
    std::string command;
    std::string answer;
  } failures[] = {
      {"backup", "backup failed: No messages available"},
      {"restore " + (deviceRoot.path() / "kept" / "missing" / "Backup_hostval.txt").string(),
       "restore failed: File not available"},
      {"restore " + otherName.string(), "restore failed: Invalid backup file"},
  };
  for (const auto& f : failures) {
    since = fresh.events().size();
    fresh.send(f.command);
    // Waits for the part up to the colon, for example "restore failed:", and then compares the
    // whole line. A wrong reason therefore shows up at once as a mismatch with both texts, instead
    // of as a 30-second timeout.
    EXPECT_EQ(fresh.await(f.answer.substr(0, f.answer.find(':') + 1), since), f.answer) << f.command;
  }

  // The restore, twice: the second finds every record stored.
  for (int round = 0; round < 2; ++round) {
    since = fresh.events().size();
    fresh.send("restore " + kept.string());
    ASSERT_FALSE(fresh.await("restore finished", since).empty()) << round << fresh.output();
    EXPECT_FALSE(fresh.await("restore progress 100%", since).empty()) << fresh.output();
    // The whole listing must equal the old device's: ids, statuses, times, texts and order. In the
    // second round a record stored twice would make it longer and fail here.
    EXPECT_EQ(fresh.listing("history " + jid("bob"), "history " + jid("bob")), history) << round;
    const auto restored = fresh.listing("recents", "recents");
    EXPECT_EQ(withoutUnread(restored), withoutUnread(recents)) << round;
    for (const auto& l : restored) EXPECT_NE(l.find(" unread 0"), std::string::npos) << l;
  }
  const int freshStatus = fresh.quit();
  EXPECT_TRUE(WIFEXITED(freshStatus) && WEXITSTATUS(freshStatus) == 0) << freshStatus << fresh.output();
}

TEST_F(AccountThroughServer, LastSeenRegisterUpdateAndTypingReachThePeer) {
  signIn();
  auto bob = peer("bob");
  // Shared by the three calls that follow. Each is waited for before the next is made, so at(0),
  // at(1) and at(2) belong to them in that order.
  Replies r;
  ChatManager::enableDisableHideLastSeen(true, r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 1; }));
  EXPECT_TRUE(r.at(0).ok);
  // With `true` the last seen is hidden, and this getter then answers true: it reports that hiding
  // is on, not that others can see the time. Bob's query below confirms it by being refused.
  EXPECT_TRUE(ChatManager::isLastSeenEnabled());
  bob->send("<iq type='get' id='last-of-alice' to='" + jid("alice") + "'><query xmlns='jabber:iq:last'/></iq>");
  const auto* refused = bob->await(qortest::withId("last-of-alice"));
  ASSERT_NE(refused, nullptr) << bob->dump();
  EXPECT_EQ(refused->attributeValue("type"), "error");

  ChatManager::getUserLastSeen(jid("bob"), r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 2; }));
  EXPECT_TRUE(r.at(1).ok) << r.at(1).code;
  EXPECT_TRUE(r.at(1).dict.data<std::string>());

  ChatManager::sendRegisterUpdate(r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 3; }));
  EXPECT_TRUE(r.at(2).ok);
  EXPECT_NE(bob->await(withChild("register_update", "status", "register_update")), nullptr) << bob->dump();

  bob->clear();
  ChatManager::sendTypingStatus(jid("bob"), ChatType::singleChat);
  EXPECT_NE(bob->await(withChild("composing")), nullptr) << bob->dump();
  ChatManager::sendTypingGoneStatus(jid("bob"), ChatType::singleChat);
  EXPECT_NE(bob->await(withChild("gone")), nullptr) << bob->dump();

  server.createGroup("team", "alice", {"bob"});
  const std::string group = "team@mix." + server.domain();
  // Forgets the stanzas of the one-to-one chat; the "composing" bob received there would otherwise
  // satisfy the group search below.
  bob->clear();
  ChatManager::sendTypingStatus(group, ChatType::groupChat);
  // Searches the serialised stanza instead of its direct children, so the element is found at
  // whatever depth the group's message carries it.
  const auto* groupTyping = bob->await([](const XmlElement& s) { return s.toXml().find("composing") != std::string::npos; });
  EXPECT_NE(groupTyping, nullptr) << bob->dump();
}

TEST_F(AccountThroughServer, AdminBlockEventsFromTheServerOnlyReachTheHostInOrder) {
  signIn();
  const std::string group = "team@mix." + server.domain();
  ProfileDetails groupProfile(group);
  groupProfile.name = "Team";
  QorDatabaseController::shared().rosterManager().saveContact({groupProfile}, ChatType::groupChat, false,
                                                              ContactType::live);
  ChatManager::shared().setAdminBlockDelegate(std::make_shared<Host>(calls));
  ChatManager::shared().setAdminBlockCurrentUserDelegate(std::make_shared<CurrentUser>(calls));
  // Builds the stanza for one blocked subject. The status "1" is what the delegates report as
  // true, and chat_type decides between the contact and the group callbacks; an event about
  // alice's own JID goes to the self callbacks instead.
  auto event = [&](const std::string& about, const std::string& status, const std::string& chatType) {
    return "<message><admin_block xmlns='jabber:iq:user_activities' block_status='" + status + "' jid='" + about +
           "' chat_type='" + chatType + "'/></message>";
  };
  // forged by a peer: dropped
  server.sendEvent("alice", event(jid("bob"), "1", "chat"), jid("bob"));
  server.sendEvent("alice", event(jid("alice"), "1", "chat"));
  server.sendEvent("alice", event(jid("bob"), "1", "chat"));
  server.sendEvent("alice", event(group, "1", "groupchat"));
  // The order between the two delegates is part of the check and is not the same throughout: for
  // the user herself the host hears first, for a contact and for a group the current-user delegate
  // does.
  const std::vector<std::string> expected = {
      "host self " + jid("alice") + " true",    "current user " + jid("alice") + " true",
      "current contact " + jid("bob") + " true", "host contact " + jid("bob") + " true",
      "current group " + group + " true",        "host group " + group + " true"};
  ASSERT_TRUE(until([&] { return calls.copy().size() >= expected.size(); })) << ::testing::PrintToString(calls.copy());
  // The wait above ends at six or more calls; the exact comparison then catches extra ones. Had
  // the forged event about bob been accepted, its lines would stand in front of those about alice.
  EXPECT_EQ(calls.copy(), expected);
  EXPECT_TRUE(QorDefaults::isBlockedByAdmin());
  EXPECT_TRUE(ChatManager::isUserOrGroupBlockedByAdmin(jid("bob")));
  EXPECT_TRUE(ChatManager::isUserOrGroupBlockedByAdmin(group));
}

TEST_F(AccountThroughServer, AReportOfTheLastFiveMessagesReachesModeration) {
  signIn();
  // Seven texts with rising times, so "the last five" has one right answer: r3 to r7, with r1 and
  // r2 left out.
  for (int i = 1; i <= 7; ++i) storeFromBob("r" + std::to_string(i), 1e15 + i * 1e6, "text " + std::to_string(i));
  const auto report = ChatManager::getMessagesForReporting(jid("bob"), 5);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->data.size(), 5u);
  Replies r;
  ChatManager::reportMessage(*report, r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 1; }));
  EXPECT_TRUE(r.at(0).ok) << r.at(0).code << " " << r.at(0).dict.message().value_or("");
  const Json got = received("moderation/report");
  ASSERT_EQ(got.size(), 1u) << got.dump();
  const Json& body = got[0]["body"];
  EXPECT_EQ(body["chatType"], "chat") << body.dump();
  // Accepts the messages either as a JSON array or as a string that contains one, and continues
  // with the array in both cases.
  const Json data = body["data"].is_string() ? Json::parse(body["data"].get<std::string>(), nullptr, false) : body["data"];
  ASSERT_TRUE(data.is_array()) << body.dump();
  std::vector<std::string> ids;
  for (const auto& d : data) ids.push_back(d["msgId"].get<std::string>());
  // Checks the order too: the report lists the messages from the oldest to the newest.
  EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r4", "r5", "r6", "r7"}));
}

TEST_F(AccountThroughServer, LogoutWithChatHistoryLeavesAnEmptyDatabase) {
  signIn();
  // Switched on to show that the setting does not spare the local store: the planted message must
  // be gone after the logout all the same.
  QorDefaults::setChatHistoryEnabled(true);
  storeFromBob("gone", 1e15, "bye");
  int wipes = 0;
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "LocalDBCleared", [&](const platform::Notification&) { ++wipes; });
  // The observer writes to the local `wipes`, so it must be removed before that variable dies,
  // also when an ASSERT leaves the test early. Being declared later, this guard is destroyed
  // first; on the normal path the reset after the answer removes the observer.
  std::optional<qortest::ScopeExit> removed(
      std::in_place, [token] { platform::NotificationCenter::defaultCenter().removeObserver(token); });
  Replies r;
  ChatManager::logoutApi(r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 1; }));
  removed.reset();
  EXPECT_TRUE(r.at(0).ok) << r.at(0).code;
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_EQ(wipes, 1);
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_EQ(QorDefaults::myXmppPassword(), "");
  EXPECT_TRUE(ChatManager::isConnectionSuspended());
  EXPECT_EQ(received("logout").size(), 1u);
}

// Deleting the own account: refused by the server, nothing on the device changes; accepted, the
// settings, the database and the media folder are gone, the host hears of the logout before the
// answer, and a friend hears that the user was deleted.
TEST_F(AccountThroughServer, DeletingTheAccountWipesTheDeviceOnlyAfterTheServerDeletedIt) {
  signIn();
  auto bob = peer("bob");
  auto host = std::make_shared<Host>(calls);
  ChatManager::shared().setLogoutDelegate(host);
  storeFromBob("kept", 1e15, "hello");
  const auto base = QorUtils::getGroupContainerIDPath();
  ASSERT_TRUE(base);
  const auto media = *base / QorConstants::qorMedia / "Image";
  std::filesystem::create_directories(media);
  { std::ofstream(media / "photo.jpg") << "jpeg"; }

  // Makes the double answer one deletion with a 500. The second request below is expected to
  // succeed without the failure being lifted, so both outcomes are tried on the same signed-in
  // device.
  qortest::httpRequest("POST", server.controlUrl() + "/control/fail",
                       R"({"endpoint":"POST users/deleteMyAccount","status":500,"httpStatus":500,"message":"Try later"})");
  Replies r;
  ContactManager::shared().deleteMyAccountRequest("leaving", "thanks", r.completion());
  ASSERT_TRUE(until([&] { return r.size() == 1; })) << server.logTail();
  EXPECT_FALSE(r.at(0).ok);
  // After the refusal the row, the photo and the user name must be as before, and the logout
  // delegate must not have been called.
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(media / "photo.jpg"));
  EXPECT_EQ(QorDefaults::myXmppUsername(), "alice");
  EXPECT_TRUE(calls.copy().empty());

  ContactManager::shared().deleteMyAccountRequest(
      "leaving", "thanks", [this, done = r.completion()](bool ok, std::optional<QorError> e, ResultDict d) {
        // Puts the answer into the same list as the delegate's "logout", which makes their order
        // visible. It is added before the reply is passed on, so once r.size() is 2 the list
        // already holds it.
        calls.add("answer");
        done(ok, std::move(e), std::move(d));
      });
  ASSERT_TRUE(until([&] { return r.size() == 2; })) << server.logTail();
  EXPECT_TRUE(r.at(1).ok) << r.at(1).code;
  EXPECT_EQ(calls.copy(), (std::vector<std::string>{"logout", "answer"}));
  const Json asked = received("users/deleteMyAccount");
  // The refused request was recorded as well, so index 0 is the first try and index 1 the accepted
  // one.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["body"]["reason"], "leaving");
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(*base / QorConstants::qorMedia));
  EXPECT_EQ(QorDefaults::myXmppUsername(), "");
  EXPECT_EQ(QorDefaults::myXmppPassword(), "");
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_NE(bob->await(withChild("user_deleted")), nullptr) << bob->dump();
  EXPECT_NE(bob->find(withChild("user_deleted"))->toXml().find(jid("alice")), std::string::npos);
}

TEST_F(AccountThroughServer, TheServersLogoutTellsTheHostAndLogsOutOnTheRestServer) {
  signIn();
  auto host = std::make_shared<Host>(calls);
  ChatManager::shared().setLogoutDelegate(host);
  server.sendEvent("alice", "<message><logout xmlns='jabber:iq:user_activities'/></message>");
  // Waits for the delegate before the password is checked: the host is told first, while the
  // logout on the REST server follows on its own and needs the second wait below.
  ASSERT_TRUE(until([&] { return !calls.copy().empty(); })) << server.logTail();
  EXPECT_EQ(calls.copy(), std::vector<std::string>{"logout"});
  // The session clear emptied the token: the REST client logs in again with the stored password,
  // then the logout succeeds and empties the password.
  ASSERT_TRUE(until([] { return QorDefaults::myXmppPassword().empty(); })) << server.logTail();
  const Json logouts = received("logout");
  ASSERT_FALSE(logouts.empty());
  EXPECT_GE(received("login").size(), 1u);
  EXPECT_FALSE(QorDefaults::isLoggedIn());
  EXPECT_FALSE(xmpp().isConnected());
}

}  // namespace
