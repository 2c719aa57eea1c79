// The example host places and answers calls: two example hosts (examples/chat_host.cpp, public
// headers only), alice and bob, registered on the local back end in the private network, call each
// other with the engine's test sources as capture. Each side reports the call's course on its line
// events and, while the call is up, what its media engine decoded from the other side once a
// second; both call histories list the call. A third host calling during the call is refused as
// engaged, and the call's end stays its own; a call nobody answers ends as no answer. Three hosts
// make a group call that one of them leaves.
// A host that returns from main after chatting and calling ends at once, with no sanitizer report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/call_peers.h"

namespace {

using namespace std::chrono_literals;
using qortest::CallPeer;
using qortest::CallPeerTest;

// One example host in a child process, driven through its standard input; its "host: " lines are
// read from its log each time.
class ExampleHost {
 public:
  // `env`: variables added to the host's environment.
  ExampleHost(qortest::DevServer& server, const std::string& user, const std::filesystem::path& dir,
              std::vector<std::pair<std::string, std::string>> env = {})
      : jid_(user + "@" + server.domain()),
        log_(dir / (user + ".log")),
        process_({QOR_BINARY_DIR "/examples/quorvane_example", "--device-root", (dir / user).string(), "--rest-url",
                  server.restBaseUrl(), "--rest-ca", server.caFile().string(), "--ca-file", server.caFile().string(),
                  "--login-key", server.loginKeyMaterial(), "--iv", server.messageIV(), "--profile-iv",
                  server.profileIV(), "--network", "wifi"},
                 log_, std::nullopt, std::move(env), true) {}
  ~ExampleHost() {
    process_.write("quit\n");
    process_.stop(10s);
  }

  // What became of the host after "quit": its exit status (none when it did not end within
  // `limit` after its last line) and how long after its last line ("done", printed as main
  // returns) it ended, seen from this process.
  struct Exit {
    std::optional<int> status;
    std::chrono::milliseconds afterLastLine{};
  };
  Exit quitAndWatchExit(std::chrono::milliseconds limit) {
    send("quit");
    Exit out;
    if (!waitFor("done")) return out;
    const auto returned = std::chrono::steady_clock::now();
    while (process_.running() && std::chrono::steady_clock::now() - returned < limit)
      std::this_thread::sleep_for(5ms);
    out.afterLastLine = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - returned);
    if (!process_.running()) out.status = process_.stop();
    return out;
  }

  const std::string& jid() const { return jid_; }
  void send(const std::string& command) { EXPECT_TRUE(process_.write(command + "\n")) << jid_ << ": " << command; }

  // The host's events so far, without the "host: " prefix.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("host: ", 0) == 0) out.push_back(line.substr(6));
    }
    return out;
  }
  std::size_t mark() const { return events().size(); }

  // The index of the first event from `since` on that matches `pattern` whole, waiting up to
  // `timeout`; none (and a failure with the host's last events) when none comes.
  std::optional<std::size_t> waitFor(const std::string& pattern, std::size_t since = 0,
                                     std::chrono::milliseconds timeout = CallPeer::kWait) {
    const std::regex re(pattern);
    std::optional<std::size_t> found;
    qortest::pollUntil(
        [&] {
          const auto all = events();
          for (std::size_t i = since; i < all.size(); ++i) {
            if (std::regex_match(all[i], re)) {
              found = i;
              return true;
            }
          }
          return false;
        },
        timeout);
    if (!found) ADD_FAILURE() << jid_ << " never printed " << pattern << "\n" << tail();
    return found;
  }
  std::string event(std::size_t index) const {
    const auto all = events();
    return index < all.size() ? all[index] : "";
  }

  // The end of the host's output, its standard error (the library's log, a sanitizer's report)
  // included.
  std::string tail(std::size_t lines = 60) const {
    std::vector<std::string> all;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out = "--- " + jid_ + " ---\n";
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
  }

 private:
  std::string jid_;
  std::filesystem::path log_;
  qortest::ChildProcess process_;
};

std::string quoted(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

class ExampleHostCall : public CallPeerTest {
 protected:
  // The hosts quit first; a failed test keeps their logs with the call peers'.
  void TearDown() override {
    // A test that failed while the relay was paused leaves it answering for the next.
    server().control("POST", "/control/turn/resume", "{}");
    hosts_.clear();
    CallPeerTest::TearDown();
    if (HasFailure()) keepLogs(dir_.path(), "example host");
  }

  // Forgets a host that has ended (its log stays in the folder).
  void forgetHost(ExampleHost& host) {
    std::erase_if(hosts_, [&](const auto& h) { return h.get() == &host; });
  }

  // A host for `name` (made unique for this test), registered, connected and with its call side
  // set up.
  ExampleHost& startHost(const std::string& name, std::vector<std::pair<std::string, std::string>> env = {}) {
    static std::atomic<int> serial{0};
    const std::string user = name + std::to_string(::getpid()) + "h" + std::to_string(++serial);
    hosts_.push_back(std::make_unique<ExampleHost>(server(), user, dir_.path(), std::move(env)));
    auto& host = *hosts_.back();
    host.send("register " + user);
    EXPECT_TRUE(host.waitFor("account " + quoted(host.jid())));
    EXPECT_TRUE(host.waitFor("connected"));
    EXPECT_TRUE(host.waitFor(R"(missed calls \d+)")) << "the call side is not set up";
    return host;
  }

  // What a media line says of the other side: its audio heard above silence (or silence), video
  // frames decoded (or none).
  struct Media {
    bool heard;
    bool frames;
  };
  // Waits until `host` has printed `count` media lines in a row for `from` that say `media`, from
  // index `since` on. Lines from before the change (the first seconds of a call, the second after
  // a mute) are skipped: the run of `count` must be unbroken.
  static bool receivesMedia(ExampleHost& host, const std::string& from, Media media, std::size_t since, int count) {
    const std::regex line("media " + quoted(from) + R"( video (\d+) audio (-?[0-9.]+))");
    int run = 0;
    std::size_t next = since;
    std::string last;
    const bool ok = qortest::pollUntil(
        [&] {
          const auto all = host.events();
          for (; next < all.size(); ++next) {
            std::smatch m;
            if (!std::regex_match(all[next], m, line)) continue;
            last = all[next];
            const bool says = (media.heard ? std::stod(m[2]) > kAudibleDb : std::stod(m[2]) < -90) &&
                              (std::stol(m[1]) > 0) == media.frames;
            run = says ? run + 1 : 0;
            if (run >= count) return true;
          }
          return false;
        },
        CallPeer::kWait);
    if (!ok) ADD_FAILURE() << host.jid() << " never had " << count << " media lines in a row from " << from
                           << (media.heard ? " heard" : " silent") << (media.frames ? " with" : " without") << " frames"
                           << " (last: " << last << ")\n"
                           << host.tail();
    return ok;
  }

  // The host's "calls" listing: the lines after "calls N".
  static std::vector<std::string> callHistory(ExampleHost& host) {
    const auto since = host.mark();
    host.send("calls");
    const auto at = host.waitFor(R"(calls (\d+))", since);
    if (!at) return {};
    const int n = std::stoi(host.event(*at).substr(6));
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(host.event(*at + i));
    return out;
  }

 private:
  qortest::TempDir dir_;
  std::vector<std::unique_ptr<ExampleHost>> hosts_;
};

// A voice call, then a video call, between the same two hosts: bob's screen shows alice's call, he
// answers, both report connected and, once a second, the media they decode from the other (the
// tone heard, and for the video call the test picture's frames; bob follows alice turning her
// video off and her microphone off and on); alice ends, both report the end;
// both histories list the two calls, alice's as outgoing and bob's as incoming, each answered.
TEST_F(ExampleHostCall, PlacesAndAnswersVoiceAndVideoCalls) {
  auto& alice = startHost("alice");
  auto& bob = startHost("bob");
  struct Kind {
    std::string word;
    bool video;
  };
  for (const auto& [word, video] : {Kind{"voice", false}, Kind{"video", true}}) {
    SCOPED_TRACE(word);
    const auto a = alice.mark(), b = bob.mark();
    alice.send("call " + bob.jid() + " " + word);
    ASSERT_TRUE(alice.waitFor("call start answered: success", a));
    // Shown with the name bob's device has for alice (her JID while he has none).
    ASSERT_TRUE(bob.waitFor(video ? "incoming call .+ video" : "incoming call (?!.* video$).+", b));
    bob.send("answer");
    ASSERT_TRUE(bob.waitFor("call answered", b));
    ASSERT_TRUE(alice.waitFor("call connected " + quoted(bob.jid()), a));
    ASSERT_TRUE(bob.waitFor("call connected " + quoted(alice.jid()), b));
    EXPECT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = video}, a, 3));
    EXPECT_TRUE(receivesMedia(bob, alice.jid(), {.heard = true, .frames = video}, b, 3));
    if (video) {
      // The relay stops answering: each side's media lines say silence and no frames (not the last
      // level heard); once it answers again, both come back.
      const auto pausedA = alice.mark(), pausedB = bob.mark();
      ASSERT_EQ(server().control("POST", "/control/turn/pause", "{}").status, 200);
      const bool stoppedAtBob = receivesMedia(bob, alice.jid(), {.heard = false, .frames = false}, pausedB, 2);
      const bool stoppedAtAlice = receivesMedia(alice, bob.jid(), {.heard = false, .frames = false}, pausedA, 2);
      ASSERT_EQ(server().control("POST", "/control/turn/resume", "{}").status, 200);
      EXPECT_TRUE(stoppedAtBob && stoppedAtAlice);
      const auto resumedA = alice.mark(), resumedB = bob.mark();
      EXPECT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = true}, resumedA, 2));
      EXPECT_TRUE(receivesMedia(bob, alice.jid(), {.heard = true, .frames = true}, resumedB, 2));
      // alice's video off: bob's frames stop, her voice goes on; her microphone off: silence, and
      // on again: heard again.
      struct Step {
        const char* command;
        Media then;
      };
      for (const auto& [command, then] : {Step{"video off", {true, false}}, Step{"mute on", {false, false}},
                                          Step{"mute off", {true, false}}}) {
        SCOPED_TRACE(command);
        const auto since = bob.mark();
        alice.send(command);
        EXPECT_TRUE(receivesMedia(bob, alice.jid(), then, since, 2));
      }
      EXPECT_TRUE(bob.waitFor("mute ACTION_REMOTE_AUDIO_MUTE " + quoted(alice.jid()), b));
    }

    alice.send("end");
    EXPECT_TRUE(alice.waitFor("call ended ended here", a));
    EXPECT_TRUE(bob.waitFor("call ended hung up by " + quoted(alice.jid()), b));
    // No media line once the call has ended.
    const auto ended = bob.mark();
    std::this_thread::sleep_for(1500ms);
    for (std::size_t i = ended; i < bob.events().size(); ++i) EXPECT_NE(bob.event(i).rfind("media ", 0), 0u) << bob.event(i);
  }

  // Newest first: the video call, then the voice call; each answered, so it lasted.
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
  const std::string lasted = R"( ([1-9]\d*\.\d|0\.[1-9]))";
  for (auto [host, line] : {std::pair{&alice, "call outgoing " + quoted(bob.jid()) + " %s OutgoingCall "},
                            std::pair{&bob, "call incoming " + quoted(alice.jid()) + " %s IncomingCall "}}) {
    SCOPED_TRACE(host->jid());
    const auto history = callHistory(*host);
    ASSERT_EQ(history.size(), 2u) << host->tail();
    const std::vector<std::string> types{"video", "audio"};
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string pattern = std::regex_replace(line, std::regex("%s"), types[i]) + time + lasted;
      EXPECT_TRUE(std::regex_match(history[i], std::regex(pattern))) << history[i] << " !~ " << pattern;
    }
  }
}

// bob declines: his call ends as declined here, alice's as declined by bob; neither ever
// connected; the histories list an unanswered outgoing call at alice and a missed one at bob.
TEST_F(ExampleHostCall, DeclinedCallEndsAtBothWithItsReason) {
  auto& alice = startHost("alice");
  auto& bob = startHost("bob");
  alice.send("call " + bob.jid() + " voice");
  ASSERT_TRUE(alice.waitFor("call start answered: success"));
  ASSERT_TRUE(bob.waitFor("incoming call .+"));
  bob.send("decline");
  EXPECT_TRUE(bob.waitFor("call ended declined here"));
  EXPECT_TRUE(alice.waitFor("call ended declined by " + quoted(bob.jid())));
  for (auto* host : {&alice, &bob}) {
    for (const auto& e : host->events()) EXPECT_EQ(e.rfind("call connected", 0), std::string::npos) << e;
  }
  const std::string time = R"( \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 0\.0)";
  const auto ofAlice = callHistory(alice);
  ASSERT_EQ(ofAlice.size(), 1u) << alice.tail();
  EXPECT_TRUE(std::regex_match(ofAlice[0], std::regex("call outgoing " + quoted(bob.jid()) + " audio OutgoingCall" + time)))
      << ofAlice[0];
  const auto ofBob = callHistory(bob);
  ASSERT_EQ(ofBob.size(), 1u) << bob.tail();
  EXPECT_TRUE(std::regex_match(ofBob[0], std::regex("call missed " + quoted(alice.jid()) + " audio MissedCall" + time)))
      << ofBob[0];
}

// carol calls bob while he is in a call with alice: carol's call ends as engaged by bob, and bob's
// device counts her call as missed. That notice is about carol's call, not the one in progress: the
// alice–bob call goes on, and when alice ends it, hers ends as her own ("ended here") and bob's as
// her hangup.
TEST_F(ExampleHostCall, ABusyRefusalDuringACallLeavesThatCallsEndToItsOwnReports) {
  auto& alice = startHost("alice");
  auto& bob = startHost("bob");
  auto& carol = startHost("carol");
  const auto a = alice.mark(), b = bob.mark(), c = carol.mark();
  alice.send("call " + bob.jid() + " voice");
  ASSERT_TRUE(bob.waitFor("incoming call .+", b));
  bob.send("answer");
  ASSERT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = false}, a, 2));
  ASSERT_TRUE(receivesMedia(bob, alice.jid(), {.heard = true, .frames = false}, b, 2));

  const auto b2 = bob.mark();
  carol.send("call " + bob.jid() + " voice");
  EXPECT_TRUE(carol.waitFor("call ended engaged " + quoted(bob.jid()), c));
  ASSERT_TRUE(bob.waitFor("missed call from .*", b2));
  EXPECT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = false}, alice.mark(), 2));
  EXPECT_TRUE(receivesMedia(bob, alice.jid(), {.heard = true, .frames = false}, b2, 2));

  alice.send("end");
  const auto aliceEnd = alice.waitFor("call ended .+", a);
  const auto bobEnd = bob.waitFor("call ended .+", b);
  ASSERT_TRUE(aliceEnd && bobEnd);
  EXPECT_EQ(alice.event(*aliceEnd), "call ended ended here") << alice.tail();
  EXPECT_EQ(bob.event(*bobEnd), "call ended hung up by " + alice.jid()) << bob.tail();
}

// alice calls bob and nobody answers: the call rings out at the library's ringing time-out (30 s),
// which tells alice's host of no end status; her host says what it saw: no answer.
TEST_F(ExampleHostCall, ACallNobodyAnswersEndsAsNoAnswer) {
  auto& alice = startHost("alice");
  auto& bob = startHost("bob");
  const auto a = alice.mark(), b = bob.mark();
  alice.send("call " + bob.jid() + " voice");
  ASSERT_TRUE(alice.waitFor("call start answered: success", a));
  ASSERT_TRUE(bob.waitFor("incoming call .+", b));
  const auto ended = alice.waitFor("call ended .+", a, 90s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(alice.event(*ended), "call ended no answer") << alice.tail();
  EXPECT_TRUE(bob.waitFor("call ended .+", b));
  for (auto* host : {&alice, &bob}) {
    for (const auto& e : host->events()) EXPECT_EQ(e.rfind("call connected", 0), std::string::npos) << e;
  }
}

// A group call of three hosts: alice calls bob and carol in a group; both answer and each of the
// three hears the other two. carol hangs up: alice and bob see her leave, their call goes on with
// the tone both ways, and when alice ends it later her end is her own ("ended here"), not carol's
// hangup; bob's is alice's.
TEST_F(ExampleHostCall, GroupCallGoesOnWhenOneMemberLeaves) {
  auto& alice = startHost("alice");
  auto& bob = startHost("bob");
  auto& carol = startHost("carol");
  const auto a = alice.mark(), b = bob.mark(), c = carol.mark();
  alice.send("call group team" + std::to_string(::getpid()) + "@mix." + server().domain() + " " + bob.jid() + " " + carol.jid() +
             " voice");
  ASSERT_TRUE(alice.waitFor("call start answered: success", a));
  for (auto* callee : {&bob, &carol}) {
    ASSERT_TRUE(callee->waitFor("incoming call (?!.* video$).+", callee == &bob ? b : c));
    callee->send("answer");
  }
  const std::vector<ExampleHost*> all{&alice, &bob, &carol};
  const std::vector<std::size_t> marks{a, b, c};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (auto* other : all) {
      if (other == all[i]) continue;
      SCOPED_TRACE(all[i]->jid() + " hears " + other->jid());
      EXPECT_TRUE(receivesMedia(*all[i], other->jid(), {.heard = true, .frames = false}, marks[i], 3));
    }
  }

  const auto a2 = alice.mark(), b2 = bob.mark();
  carol.send("end");
  EXPECT_TRUE(carol.waitFor("call ended ended here", c));
  for (auto [host, since] : {std::pair{&alice, a2}, std::pair{&bob, b2}})
    EXPECT_TRUE(host->waitFor("call left " + quoted(carol.jid()), since));
  EXPECT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = false}, a2, 3));
  EXPECT_TRUE(receivesMedia(bob, alice.jid(), {.heard = true, .frames = false}, b2, 3));
  for (auto [host, since] : {std::pair{&alice, a2}, std::pair{&bob, b2}}) {
    const auto events = host->events();
    for (std::size_t i = since; i < events.size(); ++i)
      EXPECT_NE(events[i].rfind("call ended", 0), 0u) << host->jid() << ": " << events[i];
  }

  alice.send("end");
  EXPECT_TRUE(alice.waitFor("call ended ended here", a2));
  EXPECT_TRUE(bob.waitFor("call ended hung up by " + quoted(alice.jid()), b2));
}

// A host returns from main when its input ends and exits at once (within a second of its last
// line, two under ThreadSanitizer, measured here, outside the process), with status 0 and no
// sanitizer report: after a text and a finished call, logged out; and once each after chat alone
// or without logging out; and, with the leak check at the end, after a call and after chat alone.
// The library's threads (queues, HTTP, WebSocket, the XMPP stream and its relay, the call engine's
// lingering ICE agents) must neither hold the exit nor touch what the exit frees. 20 runs of the
// whole course, as an exit race shows only now and then.
TEST_F(ExampleHostCall, AHostThatReturnsFromMainExitsAtOnceAndCleanly) {
  auto& bob = startHost("bob");
  struct Course {
    bool call;
    bool logout;
    bool leakCheck;
  };
  std::vector<Course> courses(20, Course{.call = true, .logout = true, .leakCheck = false});
  courses.push_back({.call = false, .logout = true, .leakCheck = false});
  courses.push_back({.call = false, .logout = false, .leakCheck = false});
  courses.push_back({.call = true, .logout = false, .leakCheck = false});
  courses.push_back({.call = true, .logout = true, .leakCheck = true});
  courses.push_back({.call = false, .logout = false, .leakCheck = true});
  // LeakSanitizer's scan of the whole heap at the end takes seconds of its own in this process on
  // a loaded machine (2.5 s seen), so the runs the bound is checked on leave it out (every other
  // check of ASan and UBSan stays on); the last runs make it and are bounded only against a hang.
  // Under ThreadSanitizer the same runs leave out its sleep at exit: while any thread other than
  // the main one is still alive as the process ends (a dependency's idle worker), it sleeps
  // a second of its own before exiting, to catch races of the exit.
  const char* tsanOptions = std::getenv("TSAN_OPTIONS");
  const std::vector<std::pair<std::string, std::string>> kWithoutLeakCheck{
      {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
      {"TSAN_OPTIONS", std::string(tsanOptions ? tsanOptions : "") + (tsanOptions && *tsanOptions ? ":" : "") +
                           "atexit_sleep_ms=0"}};
  const std::vector<std::pair<std::string, std::string>> kWithLeakCheck{};
  // The host's own part of the exit (from its last line to exit_group, its exit handlers stopping
  // the library's threads) took 17–26 ms in ten runs traced under ThreadSanitizer; what follows is
  // the kernel taking the process back, with ThreadSanitizer's shadow memory several times the
  // heap, which on a loaded machine came to 1.1 s alone. So the bound there is 2 s, still short of
  // the 3 s a lingering ICE agent would hold the exit.
#if defined(__SANITIZE_THREAD__)
#define QOR_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_TEST_UNDER_TSAN 1
#endif
#endif
#ifdef QOR_TEST_UNDER_TSAN
  constexpr auto kExitBound = 2000ms;
#else
  constexpr auto kExitBound = 1000ms;
#endif
  int run = 0;
  for (const auto& [call, logout, leakCheck] : courses) {
    SCOPED_TRACE("run " + std::to_string(++run) + (call ? " with a call" : " chat only") +
                 (logout ? ", logged out" : ", still logged in") + (leakCheck ? ", leak check" : ""));
    auto& alice = startHost("alice", leakCheck ? kWithLeakCheck : kWithoutLeakCheck);
    const auto a = alice.mark(), b = bob.mark();
    alice.send("send " + bob.jid() + " hello " + std::to_string(run));
    ASSERT_TRUE(alice.waitFor("send answered: sent .+", a));
    ASSERT_TRUE(bob.waitFor(".*hello " + std::to_string(run), b));
    if (call) {
      alice.send("call " + bob.jid() + " voice");
      ASSERT_TRUE(bob.waitFor("incoming call .+", b));
      bob.send("answer");
      ASSERT_TRUE(alice.waitFor("call connected " + quoted(bob.jid()), a));
      ASSERT_TRUE(receivesMedia(alice, bob.jid(), {.heard = true, .frames = false}, a, 1));
      alice.send("end");
      ASSERT_TRUE(alice.waitFor("call ended ended here", a));
      ASSERT_TRUE(bob.waitFor("call ended hung up by " + quoted(alice.jid()), b));
    }
    if (logout) {
      alice.send("logout");
      ASSERT_TRUE(alice.waitFor("logout answered: success", a));
    }
    const auto ended = alice.quitAndWatchExit(10s);
    const std::string log = alice.tail(200);
    EXPECT_EQ(ended.status, std::optional<int>(0)) << log;
    if (!leakCheck) {
      EXPECT_LT(ended.afterLastLine, kExitBound) << log;
    }
    for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(log.find(report), std::string::npos) << log;
    forgetHost(alice);
    if (HasFailure()) break;
  }
}

}  // namespace
