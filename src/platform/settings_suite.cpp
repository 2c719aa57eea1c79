#include "platform/settings_suite.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/file_write_lock.h"
#include "platform/locations.h"
#include "platform/system_log.h"
#include "platform/thread_connections.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// This process's id, for telling a connection inherited through fork from one of our own. getpid()
// is a system call, and a settings read asks on every read; the id is kept and a forked child
// renews it.
std::atomic<pid_t> keptProcessId{0};
void renewProcessId() { keptProcessId.store(::getpid()); }
pid_t processId() {
  if (const pid_t pid = keptProcessId.load(std::memory_order_relaxed)) return pid;
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, renewProcessId); });
  renewProcessId();
  return keptProcessId.load();
}

// How a value is stored: the kind column keeps Bool apart from integers.
enum class Kind : int { bytes = 0, boolean = 1, integer = 2, real = 3, text = 4 };

constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyRetries = 50;

bool usableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Failures always reach the system log: a suite that cannot be used loses every setting.
void logFailure(std::string_view what, const std::string& file, sqlite3* db) {
  std::string line = "#settings ";
  line += what;
  line += " ";
  line += file;
  if (db) {
    line += ": ";
    line += sqlite3_errmsg(db);
  }
  systemLog(line);
}

// A suite that cannot be opened is tried again at each access (on each thread); its failure is
// logged once per file version (`version`: device, inode and change time, empty when there is no
// file) and reason, not at every read.
void logOpenFailure(std::string_view what, const std::string& file, const std::string& version, sqlite3* db) {
  static std::mutex mutex;
  static auto* logged = new std::set<std::string>();  // guarded by mutex
  {
    std::lock_guard lock(mutex);
    if (!logged->insert(std::string(what) + "\n" + file + "\n" + version).second) return;
  }
  logFailure(what, file, db);
}

// Steps a statement, retrying while another connection holds the lock past the busy timeout.
int stepWithRetry(sqlite3_stmt* st) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_step(st);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    if (attempt >= kBusyRetries) return rc;
    sqlite3_reset(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One SQLite connection to one suite file, owned by one thread. Statements are prepared once.
class Connection {
 public:
  explicit Connection(std::string file) : file_(std::move(file)), pid_(processId()) { open(); }

  ~Connection() {
    if (pid_ != processId()) return;  // inherited through fork: the parent's, not ours to close
    for (auto* st : {get_, put_, del_, all_}) sqlite3_finalize(st);
    if (db_) sqlite3_close_v2(db_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Still the file at the path (not replaced or removed since it was opened), in this process?
  bool isCurrent() const {
    if (pid_ != processId()) return false;
    struct stat st {};
    return ::stat(file_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }

  bool usable() const { return usable_; }
  sqlite3* db() const { return db_; }
  const std::string& file() const { return file_; }
  sqlite3_stmt* get() const { return get_; }
  sqlite3_stmt* put() const { return put_; }
  sqlite3_stmt* del() const { return del_; }
  sqlite3_stmt* all() const { return all_; }

  // Runs `sql`, retrying while another connection holds the lock past the busy timeout.
  bool execWithRetry(const char* sql) {
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return true;
      if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return false;
      if (attempt >= kBusyRetries) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The suite's writers of this process take turns on the file's write lock, each woken as soon
  // as the one before is done, instead of meeting at SQLite's lock and sleeping in the busy
  // timeout; another process's writers are still waited for there. Held for one statement.
  class WriteTurn {
   public:
    explicit WriteTurn(const Connection& c) : lock_(c.writeLock_) {
      if (lock_ && !lock_->acquire(std::chrono::milliseconds(kBusyTimeoutMs))) lock_ = nullptr;
    }
    ~WriteTurn() {
      if (lock_) lock_->release();
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

   private:
    std::shared_ptr<FileWriteLock> lock_;
  };

 private:
  void open() {
    // Create the file owner-only before SQLite sees it; its -wal and -shm files take the same mode.
    // Only a missing file is opened here: closing a descriptor of a file drops every lock the
    // process holds on it, those of the other threads' connections included, and a second process
    // that then closes its last connection takes the file as unused and deletes its -wal and -shm
    // from under them (from then on the two processes no longer see each other's writes).
    int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && createPrivateDirectories(fs::path(file_).parent_path())) {
      fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);  // its folder was removed
    }
    if (fd >= 0) ::close(fd);  // new: no connection of this process can hold a lock on it yet
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      logOpenFailure("cannot create suite file", file_, "", nullptr);
      return;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    writeLock_ = FileWriteLock::of(file_);
    version_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) +
               "." + std::to_string(st.st_ctim.tv_nsec);

    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      logOpenFailure("cannot open suite", file_, version_, db_);
      return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // Check the file before anything is written to it: one that is not a database, is damaged
    // or holds another program's tables is left exactly as it is.
    if (const char* refusal = refusalOfFile()) {
      logOpenFailure(refusal, file_, version_, db_);
      return;
    }
    // WAL lets the two processes of the host read while one writes; NORMAL keeps a commit safe
    // against a crash of the process (a power loss may drop the last commits).
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS settings ("
        "  key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;";
    if (!execWithRetry(setup)) {
      logOpenFailure("cannot set up suite", file_, version_, db_);
      return;
    }
    if (!prepare("SELECT kind, value FROM settings WHERE key = ?1", &get_) ||
        // A row that already holds the kind and value is left alone: the statement changes no
        // page, so its transaction writes nothing to the file or its log and syncs nothing.
        !prepare("INSERT INTO settings (key, kind, value) VALUES (?1, ?2, ?3) ON CONFLICT (key) DO UPDATE"
                 " SET kind = excluded.kind, value = excluded.value"
                 " WHERE kind IS NOT excluded.kind OR value IS NOT excluded.value",
                 &put_) ||
        !prepare("DELETE FROM settings WHERE key = ?1", &del_) ||
        !prepare("SELECT key, kind, value FROM settings", &all_)) {
      logOpenFailure("cannot prepare statements for suite", file_, version_, db_);
      return;
    }
    usable_ = true;
  }

  // Why the file cannot be a settings suite, or nullptr: it must read as a database, pass SQLite's
  // quick integrity check, and be empty or hold the settings table.
  const char* refusalOfFile() {
    sqlite3_stmt* st = nullptr;
    auto answer = [&](const char* sql) -> std::optional<std::string> {
      if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
      std::optional<std::string> text;
      const int rc = stepWithRetry(st);
      if (rc == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        text.emplace(p ? p : "");
      } else if (rc == SQLITE_DONE) {
        text.emplace();
      }
      sqlite3_finalize(st);
      st = nullptr;
      return text;
    };
    const auto check = answer("PRAGMA quick_check(1)");
    if (!check) return "cannot read suite";
    if (*check != "ok") return "damaged suite";
    const auto tables = answer("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    const auto ours = answer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
    if (!tables || !ours) return "cannot read suite";
    if (*tables != "0" && *ours != "1") return "not a settings suite";
    return nullptr;
  }

  bool prepare(const char* sql, sqlite3_stmt** out) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
  }

  std::string file_;
  pid_t pid_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string version_;
  std::shared_ptr<FileWriteLock> writeLock_;
  sqlite3* db_ = nullptr;
  bool usable_ = false;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* del_ = nullptr;
  sqlite3_stmt* all_ = nullptr;
};

// The shared change counter of one suite file: "<file>-changes", eight bytes mapped shared by every
// process that uses the suite. Writers bump it after each commit; readers load it before reading,
// so a value read after the load is current while the count stays the same. The mapping of a
// counter file that was removed or replaced stays valid (its memory is never unmapped, so a reader
// on another thread never touches freed memory), but a new mapping with a new serial takes its
// place: versions of different mappings never compare equal.
class ChangeCounter {
  struct Mapping {
    std::uint64_t* count;
    dev_t dev;
    ino_t ino;
    std::uint64_t serial;
  };

 public:
  explicit ChangeCounter(std::string suiteFile) : path_(std::move(suiteFile) + "-changes") {}
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  std::optional<std::uint64_t> version(bool checkFile) {
    const Mapping* m = mapping_.load(std::memory_order_acquire);
    // Something other than this library may remove the suite's folder: look at the file when
    // asked, else at most every kCheckMs (a coarse clock read costs a few nanoseconds, a stat far
    // more).
    const std::int64_t now = coarseMilliseconds();
    std::int64_t checked = checkedAt_.load(std::memory_order_relaxed);
    if (!m || checkFile || (now - checked >= kCheckMs && checkedAt_.compare_exchange_strong(checked, now))) {
      m = refresh();
      if (!m) return std::nullopt;
    }
    return (m->serial << kCountBits) | (counter(m).load(std::memory_order_acquire) & kCountMask);
  }

  // After a commit: every process's next version() differs.
  void bump() {
    const Mapping* m = mapping_.load(std::memory_order_acquire);
    if (!m) m = refresh();
    if (m) counter(m).fetch_add(1, std::memory_order_seq_cst);
  }

  // Maps the counter file at the path now when it is not the one mapped (first use, or it was
  // removed or replaced); answers the current mapping, nullptr when none can be made.
  const Mapping* refresh() {
    std::lock_guard lock(mutex_);
    const Mapping* m = mapping_.load(std::memory_order_acquire);
    struct stat st {};
    if (m && ::stat(path_.c_str(), &st) == 0 && st.st_dev == m->dev && st.st_ino == m->ino) return m;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mapped file is gone and no new one can be made: nothing may be kept until there is one.
    if (fd < 0) {
      mapping_.store(nullptr, std::memory_order_release);
      return nullptr;
    }
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= kSize || ::ftruncate(fd, kSize) == 0)) {  // a second creator extends with zeros too
      p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (p == MAP_FAILED) {
      mapping_.store(nullptr, std::memory_order_release);
      return nullptr;
    }
    const Mapping* fresh = mappings_
                               .emplace_back(std::make_unique<Mapping>(
                                   Mapping{static_cast<std::uint64_t*>(p), st.st_dev, st.st_ino, nextSerial()}))
                               .get();
    mapping_.store(fresh, std::memory_order_release);  // the old one stays mapped (see above)
    return fresh;
  }

 private:
  static constexpr off_t kSize = sizeof(std::uint64_t);
  static constexpr std::int64_t kCheckMs = 250;
  static constexpr int kCountBits = 40;
  static constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;

  static std::atomic_ref<std::uint64_t> counter(const Mapping* m) { return std::atomic_ref<std::uint64_t>(*m->count); }
  static std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
  }
  static std::int64_t coarseMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  }

  const std::string path_;
  std::mutex mutex_;                               // serialises refresh()
  std::vector<std::unique_ptr<Mapping>> mappings_;  // every one made, guarded by mutex_
  std::atomic<const Mapping*> mapping_{nullptr};
  std::atomic<std::int64_t> checkedAt_{0};
};

// The counter of each suite file, for the life of the process.
ChangeCounter& changeCounterOf(const std::string& file) {
  static std::mutex mutex;
  static auto* counters = new std::unordered_map<std::string, std::unique_ptr<ChangeCounter>>();  // guarded by mutex
  std::lock_guard lock(mutex);
  auto& slot = (*counters)[file];
  if (!slot) slot = std::make_unique<ChangeCounter>(file);
  return *slot;
}

// This thread's connections, one per suite file.
// A connection opened afresh (first use on this thread, or the file was replaced) also makes the
// suite's change counter look at its own file, so this process never keeps counting on the
// counter of a removed suite.
// The caller holds the connection while it uses it (ThreadConnections).
std::shared_ptr<Connection> connectionFor(const std::string& file, ChangeCounter& counter) {
  using Kind = ThreadConnections::Kind;
  auto connection = std::static_pointer_cast<Connection>(ThreadConnections::find(Kind::settings, file));
  // Replaced or removed on disk, or inherited by a forked child: start over on the file that is
  // there now (the destructor leaves a connection of the parent process alone).
  if (!connection || !connection->isCurrent()) {
    connection = std::make_shared<Connection>(file);
    if (connection->usable()) counter.refresh();
    ThreadConnections::keep(Kind::settings, file, connection);
  }
  return connection->usable() ? connection : nullptr;
}


// Resets and clears a cached statement when the scope ends, so it holds no read snapshot.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* st) : st_(st) {}
  ~StatementUse() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* st_;
};

void bindKey(sqlite3_stmt* st, std::string_view key) {
  sqlite3_bind_text(st, 1, key.data() ? key.data() : "", static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// The value of a row; absent for a kind this code does not know.
std::optional<SettingsValue> readColumns(sqlite3_stmt* st, int kindCol, int valueCol) {
  std::optional<SettingsValue> out;
  switch (static_cast<Kind>(sqlite3_column_int(st, kindCol))) {
    case Kind::bytes: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, valueCol));
      const int n = sqlite3_column_bytes(st, valueCol);
      out.emplace(std::in_place_type<Bytes>, p, p + (p ? n : 0));
      break;
    }
    case Kind::boolean:
      out.emplace(std::in_place_type<bool>, sqlite3_column_int64(st, valueCol) != 0);
      break;
    case Kind::integer:
      out.emplace(std::in_place_type<std::int64_t>, sqlite3_column_int64(st, valueCol));
      break;
    case Kind::real:
      out.emplace(std::in_place_type<double>, sqlite3_column_double(st, valueCol));
      break;
    case Kind::text: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, valueCol));
      const int n = sqlite3_column_bytes(st, valueCol);
      out.emplace(std::in_place_type<std::string>, p ? p : "", p ? static_cast<std::size_t>(n) : 0);
      break;
    }
  }
  return out;
}

std::atomic<SettingsSuite::OwnWriteObserver>& ownWriteObserverSlot() {
  static std::atomic<SettingsSuite::OwnWriteObserver> observer{nullptr};
  return observer;
}

class SqliteSettingsSuite final : public SettingsSuite {
 public:
  SqliteSettingsSuite(std::string name, std::string file)
      : name_(std::move(name)), file_(std::move(file)), counter_(changeCounterOf(file_)) {}

  std::optional<SettingsValue> object(std::string_view key) override {
    const auto c = connectionFor(file_, counter_);
    if (!c) return std::nullopt;
    StatementUse use(c->get());
    bindKey(c->get(), key);
    int rc = stepWithRetry(c->get());
    if (rc == SQLITE_ROW) return readColumns(c->get(), 0, 1);
    if (rc != SQLITE_DONE) logFailure("read failed in", file_, c->db());
    return registeredDefault(name_, key);
  }

  bool set(std::string_view key, const SettingsValue& value) override {
    return put(key, [&value](sqlite3_stmt* st) {
      std::visit(
          [st](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Bytes>) {
              static const std::uint8_t empty = 0;
              sqlite3_bind_int(st, 2, static_cast<int>(Kind::bytes));
              sqlite3_bind_blob64(st, 3, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, bool>) {
              bindBool(st, v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              sqlite3_bind_int(st, 2, static_cast<int>(Kind::integer));
              sqlite3_bind_int64(st, 3, v);
            } else if constexpr (std::is_same_v<T, double>) {
              sqlite3_bind_int(st, 2, static_cast<int>(Kind::real));
              sqlite3_bind_double(st, 3, v);
            } else {
              sqlite3_bind_int(st, 2, static_cast<int>(Kind::text));
              sqlite3_bind_text64(st, 3, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
          },
          value);
    });
  }

  bool remove(std::string_view key) override {
    const auto c = connectionFor(file_, counter_);
    if (!c) return false;
    StatementUse use(c->del());
    bindKey(c->del(), key);
    Connection::WriteTurn turn(*c);
    const auto before = counter_.version(false);
    if (stepWithRetry(c->del()) == SQLITE_DONE) {
      counter_.bump();
      tellOwnWrite(before, key);
      return true;
    }
    logFailure("removal failed in", file_, c->db());
    return false;
  }

  std::map<std::string, SettingsValue> dictionaryRepresentation() override {
    std::map<std::string, SettingsValue> out;
    const auto c = connectionFor(file_, counter_);
    if (!c) return out;
    sqlite3_stmt* st = c->all();
    for (int attempt = 0;; ++attempt) {
      StatementUse use(st);
      out.clear();
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const int n = sqlite3_column_bytes(st, 0);
        if (auto v = readColumns(st, 1, 2)) {
          out.insert_or_assign(std::string(k ? k : "", static_cast<std::size_t>(n)), std::move(*v));
        }
      }
      if (rc == SQLITE_DONE) return out;
      const bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
      if (!busy || attempt >= kBusyRetries) {
        logFailure("listing failed in", file_, c->db());
        out.clear();
        return out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool boolValue(std::string_view key) override {
    auto v = object(key);
    if (!v) return false;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
    if (auto* d = std::get_if<double>(&*v)) return *d != 0.0;
    return false;
  }

  // Binds the flag directly: a temporary SettingsValue here makes GCC 12 at -O1 warn, falsely,
  // that the variant's inactive members may be used uninitialised.
  bool setBool(std::string_view key, bool value) override {
    return put(key, [value](sqlite3_stmt* st) { bindBool(st, value); });
  }

  std::optional<std::pair<std::int64_t, std::int64_t>> addToCount(std::string_view key, std::int64_t by) override {
    const auto c = connectionFor(file_, counter_);
    if (!c) return std::nullopt;
    Connection::WriteTurn turn(*c);
    const auto version = counter_.version(false);
    if (!c->execWithRetry("BEGIN IMMEDIATE")) {
      logFailure("count write failed in", file_, c->db());
      return std::nullopt;
    }
    auto fail = [&] {
      logFailure("count write failed in", file_, c->db());
      sqlite3_exec(c->db(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::nullopt;
    };
    std::optional<SettingsValue> stored;
    {
      StatementUse use(c->get());
      bindKey(c->get(), key);
      const int rc = sqlite3_step(c->get());
      if (rc == SQLITE_ROW) {
        stored = readColumns(c->get(), 0, 1);
      } else if (rc != SQLITE_DONE) {
        return fail();
      }
    }
    if (!stored) stored = registeredDefault(name_, key);
    const std::int64_t before = countOf(stored);
    const std::int64_t after = std::max<std::int64_t>(saturatingAdd(before, by), 0);
    bool changed = false;
    {
      sqlite3_stmt* st = c->put();
      StatementUse use(st);
      bindKey(st, key);
      sqlite3_bind_int(st, 2, static_cast<int>(Kind::integer));
      sqlite3_bind_int64(st, 3, after);
      if (sqlite3_step(st) != SQLITE_DONE) return fail();
      changed = sqlite3_changes(c->db()) > 0;
    }
    if (!c->execWithRetry("COMMIT")) return fail();
    if (changed) {
      counter_.bump();
      tellOwnWrite(version, key);
    }
    return std::make_pair(before, after);
  }

  bool synchronize() override { return connectionFor(file_, counter_) != nullptr; }

  std::optional<std::uint64_t> changeVersion(bool checkFile) override { return counter_.version(checkFile); }

  const std::string& name() const override { return name_; }

 private:
  // A stored count: an integer, a real cut to its whole part; anything else counts 0.
  static std::int64_t countOf(const std::optional<SettingsValue>& value) {
    if (!value) return 0;
    if (const auto* n = std::get_if<std::int64_t>(&*value)) return *n;
    if (const auto* d = std::get_if<double>(&*value)) {
      if (!std::isfinite(*d)) return 0;
      if (*d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (*d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(*d);
    }
    return 0;
  }

  static std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }

  static void bindBool(sqlite3_stmt* st, bool v) {
    sqlite3_bind_int(st, 2, static_cast<int>(Kind::boolean));
    sqlite3_bind_int(st, 3, v ? 1 : 0);
  }

  // Writes the key's row, its kind and value bound by `bindValue`.
  template <class BindValue>
  bool put(std::string_view key, const BindValue& bindValue) {
    const auto c = connectionFor(file_, counter_);
    if (!c) return false;
    sqlite3_stmt* st = c->put();
    StatementUse use(st);
    bindKey(st, key);
    bindValue(st);
    Connection::WriteTurn turn(*c);
    const auto before = counter_.version(false);
    if (stepWithRetry(st) == SQLITE_DONE) {
      if (sqlite3_changes(c->db()) > 0) {  // nothing changed, nothing to tell
        counter_.bump();
        tellOwnWrite(before, key);
      }
      return true;
    }
    logFailure("write failed in", file_, c->db());
    return false;
  }

  // After a committed write of `key` and its bump: tells the observer when nothing else changed the
  // file since `before` was read (under this process's write turn).
  void tellOwnWrite(std::optional<std::uint64_t> before, std::string_view key) {
    const auto observer = ownWriteObserverSlot().load(std::memory_order_acquire);
    if (!observer || !before) return;
    const auto after = counter_.version(false);
    if (after && *after == *before + 1) observer(*before, *after, key);
  }

  const std::string name_;
  const std::string file_;
  ChangeCounter& counter_;
};

}  // namespace

void SettingsSuite::setOwnWriteObserver(OwnWriteObserver observer) {
  ownWriteObserverSlot().store(observer, std::memory_order_release);
}

SettingsSuite::OwnWriteObserver SettingsSuite::ownWriteObserver() {
  return ownWriteObserverSlot().load(std::memory_order_acquire);
}

std::shared_ptr<SettingsSuite> SettingsSuite::named(std::string_view name) {
  if (!usableName(name)) return nullptr;
  fs::path dir = Locations::preferencesDirectory(true);
  return std::make_shared<SqliteSettingsSuite>(std::string(name), (dir / (std::string(name) + ".sqlite")).string());
}

namespace {

struct Registered {
  std::mutex mutex;
  std::string standardName = "standard";
  std::map<std::string, std::map<std::string, SettingsValue, std::less<>>> defaults;  // by suite name
};

Registered& registered() {
  static auto* r = new Registered();
  return *r;
}

}  // namespace

std::shared_ptr<SettingsSuite> SettingsSuite::standard() {
  std::string name;
  {
    Registered& r = registered();
    std::lock_guard lock(r.mutex);
    name = r.standardName;
  }
  if (auto suite = named(name)) return suite;
  return named("standard");
}

void SettingsSuite::setStandardSuiteName(std::string_view name) {
  Registered& r = registered();
  std::lock_guard lock(r.mutex);
  r.standardName = name.empty() ? "standard" : std::string(name);
}

void SettingsSuite::registerDefaults(const std::map<std::string, SettingsValue>& defaults) {
  Registered& r = registered();
  std::lock_guard lock(r.mutex);
  auto& mine = r.defaults[name()];
  for (const auto& [key, value] : defaults) mine[key] = value;
}

std::optional<SettingsValue> SettingsSuite::registeredDefault(const std::string& suite, std::string_view key) {
  Registered& r = registered();
  std::lock_guard lock(r.mutex);
  auto it = r.defaults.find(suite);
  if (it == r.defaults.end()) return std::nullopt;
  auto value = it->second.find(key);
  if (value == it->second.end()) return std::nullopt;
  return value->second;
}

std::shared_ptr<SettingsSuite> SettingsSuite::forAppGroup(std::string_view groupId) {
  if (!usableName(groupId)) return nullptr;
  // The folders are made (owner-only) when the suite first opens its file: the badge's and the
  // shared entries' suite is asked for on every received text, and each time two stats of folders
  // that are there were two system calls of the text's.
  auto container = Locations::appGroupContainer(groupId, false);
  if (!container) return nullptr;
  fs::path dir = *container / "Library" / "Preferences";
  return std::make_shared<SqliteSettingsSuite>(std::string(groupId),
                                               (dir / (std::string(groupId) + ".sqlite")).string());
}

}  // namespace quorvane::platform
