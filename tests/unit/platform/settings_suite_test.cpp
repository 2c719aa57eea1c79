#include "platform/settings_suite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/locations.h"
#include "platform/system_log.h"
#include "support/scope_exit.h"
#include "support/test_support.h"

using namespace quorvane::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SettingsSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override { Locations::setDeviceRoot(tmp.path() / "root"); }
  void TearDown() override { Locations::setDeviceRoot({}); }

  fs::path ownFile(const std::string& name) const {
    return tmp.path() / "root" / "Library" / "Preferences" / (name + ".sqlite");
  }

  qortest::TempDir tmp;
};

std::string describe(const SettingsValue& v) {
  std::ostringstream out;
  out << "kind " << v.index();
  return out.str();
}

// A child process that runs `child` (its exit status) once told to go, so that the parent's work
// and the child's start together; the parent goes on after the call with the child started.
class Child {
 public:
  explicit Child(const std::function<int()>& child) {
    int go[2];
    if (::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char c;
      if (::read(go[0], &c, 1) != 1) _exit(3);
      _exit(child());
    }
    if (pid_ > 0 && ::write(go[1], "g", 1) != 1) pid_ = -1;
    ::close(go[0]);
    ::close(go[1]);
  }
  bool started() const { return pid_ > 0; }
  // The child's exit status, -1 when it did not exit normally.
  int wait() const {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(SettingsSuiteTest, EveryValueKindRoundTripsExactly) {
  auto suite = SettingsSuite::named("QuorvaneSDK");
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->name(), "QuorvaneSDK");
  const std::pair<std::string, SettingsValue> cases[] = {
      {"bytes.empty", Bytes{}},
      {"bytes.binary", Bytes{0, 1, 0xff, 0, 0x80}},
      {"bool.true", true},
      {"bool.false", false},
      {"int.zero", std::int64_t{0}},
      {"int.min", std::numeric_limits<std::int64_t>::min()},
      {"int.max", std::numeric_limits<std::int64_t>::max()},
      {"double", 1.7e15 + 0.25},
      {"double.negative", -0.5},
      {"text.empty", std::string()},
      {"text.utf8", std::string("h\xC3\xA9llo \xF0\x9F\x98\x80")},
      {"text.nul", std::string("a\0b", 3)},
      {std::string("key\0with nul", 12), std::string("v")},
      {"", std::string("empty key")},
  };
  for (const auto& [key, value] : cases) suite->set(key, value);
  for (const auto& [key, value] : cases) {
    auto got = suite->object(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, value) << key << " stored " << describe(value) << " read " << describe(*got);
  }
  // A second suite object of the same name reads the same file.
  auto again = SettingsSuite::named("QuorvaneSDK");
  EXPECT_EQ(again->dictionaryRepresentation().size(), std::size(cases));
  // Overwriting may change the kind.
  suite->set("int.zero", std::string("now text"));
  EXPECT_EQ(again->object("int.zero"), SettingsValue(std::string("now text")));
  EXPECT_TRUE(suite->synchronize());
}

// Setting what a key already holds must leave the file, its log and the change counter alone (a
// returning start sets every value it set last time); a change of value or of kind alone is a write.
TEST_F(SettingsSuiteTest, SettingTheStoredKindAndValueAgainWritesNothing) {
  auto suite = SettingsSuite::named("Again");
  ASSERT_TRUE(suite);
  const fs::path file = ownFile("Again");
  const fs::path log = file.string() + "-wal";
  struct Files {
    std::uintmax_t fileSize, logSize;
    fs::file_time_type fileTime, logTime;
    bool operator==(const Files&) const = default;
  };
  auto files = [&] {
    return Files{fs::file_size(file), fs::file_size(log), fs::last_write_time(file), fs::last_write_time(log)};
  };
  const std::pair<std::string, SettingsValue> cases[] = {
      {"bytes", Bytes{0, 1, 0xff}}, {"bytes.empty", Bytes{}},     {"bool", true},
      {"int", std::int64_t{1}},     {"double", 0.25},             {"text", std::string("a\0b", 3)},
      {"text.empty", std::string()},
  };
  for (const auto& [key, value] : cases) ASSERT_TRUE(suite->set(key, value)) << key;
  ASSERT_TRUE(suite->setBool("flag", false));
  const auto version = suite->changeVersion();
  ASSERT_TRUE(version);
  const Files before = files();

  for (const auto& [key, value] : cases) EXPECT_TRUE(suite->set(key, value)) << key;
  EXPECT_TRUE(suite->setBool("flag", false));
  EXPECT_TRUE(SettingsSuite::named("Again")->set("int", std::int64_t{1}));  // another suite object
  EXPECT_EQ(suite->changeVersion(), version);
  EXPECT_EQ(files(), before) << "an unchanged value was written";

  // A different value, or the same number under another kind, is a change.
  struct Change { const char* key; SettingsValue value; };
  for (const Change& c : std::initializer_list<Change>{{"int", std::int64_t{2}},
                                                       {"int", true},  // 1 stored as an integer
                                                       {"bool", std::int64_t{1}},
                                                       {"text.empty", Bytes{}},
                                                       {"double", 0.5},
                                                       {"new", std::string()}}) {
    const auto at = suite->changeVersion();
    EXPECT_TRUE(suite->set(c.key, c.value)) << c.key;
    EXPECT_EQ(suite->object(c.key), c.value) << c.key;
    EXPECT_NE(suite->changeVersion(), at) << c.key << " changed without a new version";
  }
}

TEST_F(SettingsSuiteTest, RemoveAndDictionaryRepresentation) {
  auto suite = SettingsSuite::named("Prefs");
  EXPECT_EQ(suite->object("missing"), std::nullopt);
  EXPECT_TRUE(suite->dictionaryRepresentation().empty());
  suite->remove("missing");  // no-op
  suite->set("a", std::int64_t{1});
  suite->setBool("b", true);
  suite->set("c", Bytes{9});
  suite->remove("a");
  EXPECT_EQ(suite->object("a"), std::nullopt);
  const std::map<std::string, SettingsValue> expected{{"b", true}, {"c", Bytes{9}}};
  EXPECT_EQ(suite->dictionaryRepresentation(), expected);
  // Suites are separate stores.
  EXPECT_TRUE(SettingsSuite::named("Other")->dictionaryRepresentation().empty());
  EXPECT_TRUE(SettingsSuite::forAppGroup("Prefs")->dictionaryRepresentation().empty());
}

TEST_F(SettingsSuiteTest, BoolValueReadsBooleansAndNumbersOnly) {
  auto suite = SettingsSuite::named("Bools");
  const std::pair<SettingsValue, bool> cases[] = {
      {true, true},
      {false, false},
      {std::int64_t{0}, false},
      {std::int64_t{-3}, true},
      {0.0, false},
      {0.5, true},
      {std::string("true"), false},
      {std::string("1"), false},
      {Bytes{1}, false},
  };
  int i = 0;
  for (const auto& [value, expected] : cases) {
    std::string key = "k" + std::to_string(i++);
    suite->set(key, value);
    EXPECT_EQ(suite->boolValue(key), expected) << key;
  }
  EXPECT_FALSE(suite->boolValue("never written"));
  suite->setBool("DidMigrateToAppGroups", true);
  EXPECT_EQ(suite->object("DidMigrateToAppGroups"), SettingsValue(true));
}

TEST_F(SettingsSuiteTest, FilesLieWhereTheHostExpectsThemAndAreOwnerOnly) {
  SettingsSuite::named("QuorvaneSDK")->set("k", std::int64_t{1});
  auto group = SettingsSuite::forAppGroup("group.com.example.app");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name(), "group.com.example.app");
  group->set("k", std::int64_t{2});
  const fs::path groupFile = tmp.path() / "root" / "AppGroups" / "group.com.example.app" / "Library" /
                             "Preferences" / "group.com.example.app.sqlite";
  for (const fs::path& f : {ownFile("QuorvaneSDK"), groupFile, fs::path(groupFile.string() + "-wal")}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("x\0y", 3)}) {
    EXPECT_EQ(SettingsSuite::named(bad), nullptr) << std::string(bad);
    EXPECT_EQ(SettingsSuite::forAppGroup(bad), nullptr) << std::string(bad);
  }
}

TEST_F(SettingsSuiteTest, ManyThreadsWriteAtOnceWithoutLosingAWrite) {
  auto shared = SettingsSuite::named("Threads");
  constexpr int kThreads = 8, kKeys = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads share one suite object, half open their own.
      auto suite = t % 2 ? shared : SettingsSuite::named("Threads");
      for (int k = 0; k < kKeys; ++k) {
        suite->set("t" + std::to_string(t) + "." + std::to_string(k), std::int64_t{t * 1000 + k});
        if (k % 10 == 0) suite->dictionaryRepresentation();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto all = shared->dictionaryRepresentation();
  ASSERT_EQ(all.size(), std::size_t{kThreads * kKeys});
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(all["t" + std::to_string(t) + "." + std::to_string(k)], SettingsValue(std::int64_t{t * 1000 + k}));
    }
  }
}

TEST_F(SettingsSuiteTest, ValuesAreNeverCachedAcrossThreadsOrAReplacedFile) {
  auto suite = SettingsSuite::named("Live");
  suite->set("v", std::int64_t{1});
  std::thread([] { SettingsSuite::named("Live")->set("v", std::int64_t{2}); }).join();
  EXPECT_EQ(suite->object("v"), SettingsValue(std::int64_t{2}));
  // The whole device root goes away (a reset): the suite starts afresh on a new file.
  fs::remove_all(tmp.path() / "root");
  EXPECT_EQ(suite->object("v"), std::nullopt);  // a suite object held across it still works
  suite->set("w", std::int64_t{4});
  EXPECT_EQ(suite->object("w"), SettingsValue(std::int64_t{4}));
  fs::remove_all(tmp.path() / "root");
  EXPECT_EQ(SettingsSuite::named("Live")->object("v"), std::nullopt);
  SettingsSuite::named("Live")->set("v", std::int64_t{3});
  EXPECT_EQ(suite->object("v"), SettingsValue(std::int64_t{3}));
  EXPECT_TRUE(fs::exists(ownFile("Live")));
}

TEST_F(SettingsSuiteTest, ADamagedOrForeignFileAnswersNothingIsLoggedAndIsLeftAsItIs) {
  // A real suite of several pages, written on a thread whose connection closes at its end (so the
  // file holds everything), to damage below.
  std::thread([] {
    auto source = SettingsSuite::named("Source");
    for (int i = 0; i < 200; ++i) source->set("key." + std::to_string(i), std::string(100, 'v'));
  }).join();
  std::string good;
  {
    std::ifstream in(ownFile("Source"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(good.size(), 16384u);
  std::string foreign;  // another program's database: a table of its own, no settings table
  {
    const auto path = tmp.path() / "foreign.sqlite";
    ASSERT_EQ(qortest::run({"sqlite3", path.string(), "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('x');"}).first, 0);
    std::ifstream in(path, std::ios::binary);
    foreign.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> logged;
  setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
  const qortest::ScopeExit sinkRemoved([] { setSystemLogSink({}); });  // also when an assertion returns
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"Text", std::string(4096, 'x')},
      {"HeaderOnly", good.substr(0, 100)},
      {"FirstPage", good.substr(0, 4096)},
      {"Half", good.substr(0, good.size() / 2)},
      {"Foreign", foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    fs::create_directories(ownFile(c.name).parent_path());
    { std::ofstream(ownFile(c.name), std::ios::binary) << c.content; }
    auto suite = SettingsSuite::named(c.name);
    EXPECT_EQ(suite->object("key.150"), std::nullopt);
    EXPECT_FALSE(suite->set("k", std::int64_t{1}));
    EXPECT_FALSE(suite->setBool("b", true));
    EXPECT_FALSE(suite->remove("key.1"));
    EXPECT_FALSE(suite->boolValue("b"));
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    EXPECT_FALSE(suite->synchronize());
    std::ifstream in(ownFile(c.name), std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(now == c.content) << "the file was changed";
    ASSERT_FALSE(logged.empty());  // always, not only in debug output
    EXPECT_NE(logged.front().find(ownFile(c.name).string()), std::string::npos) << logged.front();
  }
}

// Two processes of the host (the app and its notification extension) write one suite at the same
// time: no write is lost, and each sees the other's values at its next access.
TEST_F(SettingsSuiteTest, TwoProcessesWriteOneSuiteAtTheSameTime) {
  constexpr int kKeys = 300;
  auto suite = SettingsSuite::forAppGroup("group.shared");
  suite->set("seed", std::int64_t{7});  // this thread now holds a cached connection across the fork
  const Child child([] {
    auto s = SettingsSuite::forAppGroup("group.shared");
    if (s->object("seed") != SettingsValue(std::int64_t{7})) return 4;
    for (int i = 0; i < kKeys; ++i) s->set("child." + std::to_string(i), std::int64_t{i});
    s->setBool("child.done", true);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!s->boolValue("parent.done")) {
      if (std::chrono::steady_clock::now() > deadline) return 5;
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < kKeys; ++i) {
      if (s->object("parent." + std::to_string(i)) != SettingsValue(std::to_string(i))) return 6;
    }
    return 0;
  });
  ASSERT_TRUE(child.started());
  for (int i = 0; i < kKeys; ++i) suite->set("parent." + std::to_string(i), std::to_string(i));
  suite->setBool("parent.done", true);
  EXPECT_TRUE(qortest::waitUntil([&] { return suite->boolValue("child.done"); }, 60s));
  EXPECT_EQ(child.wait(), 0);
  auto all = suite->dictionaryRepresentation();
  EXPECT_EQ(all.size(), std::size_t{2 * kKeys + 3});
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(all["child." + std::to_string(i)], SettingsValue(std::int64_t{i}));
  }
}

// A count is read and raised in one write: what was stored, of any kind, counts as the comment of
// addToCount says, and the result is an integer never below 0.
TEST_F(SettingsSuiteTest, AddToCountRaisesWhatIsStoredAndNeverGoesBelowZero) {
  auto suite = SettingsSuite::named("Counts");
  ASSERT_TRUE(suite);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* key;
    std::optional<SettingsValue> stored;
    std::int64_t by, before, after;
  } cases[] = {
      {"absent", std::nullopt, 2, 0, 2},
      {"integer", SettingsValue(std::int64_t{5}), 1, 5, 6},
      {"real", SettingsValue(3.7), 1, 3, 4},
      {"text", SettingsValue(std::string("12")), 1, 0, 1},
      {"below zero", SettingsValue(std::int64_t{2}), -5, 2, 0},
      {"at the top", SettingsValue(kMax - 1), 5, kMax - 1, kMax},
      {"unchanged", SettingsValue(std::int64_t{0}), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.stored) {
      ASSERT_TRUE(suite->set(c.key, *c.stored));
    }
    const auto version = suite->changeVersion();
    const auto counts = suite->addToCount(c.key, c.by);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->first, c.before);
    EXPECT_EQ(counts->second, c.after);
    EXPECT_EQ(suite->object(c.key), SettingsValue(c.after));
    // A count that did not change leaves the file as it was.
    const bool same = c.stored && *c.stored == SettingsValue(c.after);
    EXPECT_EQ(suite->changeVersion() == version, same);
  }
}

// The app and its notification extension raise the badge at the same time: every raise counts.
TEST_F(SettingsSuiteTest, TwoProcessesRaiseTheBadgeAtTheSameTimeAndEveryRaiseCounts) {
  constexpr int kRaises = 300;
  Application::setBadgeNumber(0);
  const Child child([] {
    for (int i = 0; i < kRaises; ++i) Application::raiseBadgeNumber(1);
    return 0;
  });
  ASSERT_TRUE(child.started());
  for (int i = 0; i < kRaises; ++i) Application::raiseBadgeNumber(1);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(Application::badgeNumber(), 2 * kRaises);
}

// The change version callers keep values by: it moves with every write and removal from any
// suite object or thread, not with reads, and never comes back to an earlier value when the file
// is replaced (also when nothing of this process writes it afterwards).
TEST_F(SettingsSuiteTest, ChangeVersionMovesWithEveryChangeAndWithAReplacedFile) {
  auto suite = SettingsSuite::named("Versions");
  std::set<std::uint64_t> seen;
  std::optional<std::uint64_t> last;
  auto next = [&](const char* what) {
    last = suite->changeVersion();
    ASSERT_TRUE(last) << what;
    EXPECT_TRUE(seen.insert(*last).second) << what << ": a version seen before";
  };
  next("first");
  suite->set("a", std::int64_t{1});
  next("a write");
  EXPECT_EQ(suite->object("a"), SettingsValue(std::int64_t{1}));
  EXPECT_EQ(suite->changeVersion(), last) << "a read";
  EXPECT_EQ(SettingsSuite::named("Versions")->changeVersion(), last) << "a new suite object";
  std::thread([] { SettingsSuite::named("Versions")->remove("a"); }).join();
  next("a removal on another thread");

  const fs::path counterFile = ownFile("Versions").string() + "-changes";
  struct stat st {};
  ASSERT_EQ(::stat(counterFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The whole root goes away; a new file is written by another suite object of this process.
  fs::remove_all(tmp.path() / "root");
  SettingsSuite::named("Versions")->set("b", std::int64_t{2});
  next("a write to the new file");
  // Removed behind the library's back, then written by nobody: the counter notices on its own.
  const auto beforeRemoval = suite->changeVersion();
  fs::remove_all(tmp.path() / "root");
  EXPECT_TRUE(qortest::waitUntil([&] { return suite->changeVersion() != beforeRemoval; }, 10s));
}

// A second process that ends while this one has the suite open must leave the shared log in place:
// a connection opened on another thread here (whose opening once closed a descriptor of the file
// and so dropped this process's locks) must not let the other process take the file as unused and
// delete the -wal and -shm from under this process's connections. Each process then sees the
// other's later writes. The other process is SQLite's own shell.
TEST_F(SettingsSuiteTest, AnotherThreadsConnectionKeepsTheOtherProcessFromDeletingTheSharedLog) {
  auto suite = SettingsSuite::forAppGroup("group.locks");
  ASSERT_TRUE(suite->set("parent.first", std::int64_t{1}));                  // this thread's connection
  std::thread([&] { EXPECT_TRUE(suite->object("parent.first")); }).join();  // and another thread's
  const auto file = tmp.path() / "root" / "AppGroups" / "group.locks" / "Library" / "Preferences" /
                    "group.locks.sqlite";
  ASSERT_TRUE(fs::exists(file));
  // The shell writes, then closes its only connection.
  const auto [written, writeOutput] = qortest::run(
      {"sqlite3", "-cmd", ".timeout 10000", file.string(),
       "INSERT OR REPLACE INTO settings (key, kind, value) VALUES ('child.first', 2, 2);"});
  ASSERT_EQ(written, 0) << writeOutput;
  EXPECT_TRUE(fs::exists(file.string() + "-shm")) << "the log of an open suite was deleted";
  EXPECT_EQ(suite->object("child.first"), SettingsValue(std::int64_t{2}));
  ASSERT_TRUE(suite->set("parent.second", std::int64_t{3}));
  const auto [read, readOutput] = qortest::run(
      {"sqlite3", "-cmd", ".timeout 10000", file.string(), "SELECT value FROM settings WHERE key = 'parent.second';"});
  EXPECT_EQ(read, 0);
  EXPECT_EQ(readOutput, "3\n") << "the other process sees this one's write";
}
