// Named settings suites: a persistent key → value store per suite, the stand-in for a mobile
// platform's named settings domains. Each suite is one SQLite file:
//   SettingsSuite::named(name)          <root>/Library/Preferences/<name>.sqlite
//   SettingsSuite::forAppGroup(groupId) <container of groupId>/Library/Preferences/<groupId>.sqlite
// Safe from many threads and from a second process at the same time; the suite itself keeps no
// values, so a change by the other process is seen at the next access. Opening is cheap
// (connections and statements are cached per file and thread). A caller that keeps values it read
// keeps them only while changeVersion() stays the same. Files are owner-only. A file that is not a settings
// database (or is damaged) is never changed: reads answer nothing, writes answer false, and the
// failure goes to the system log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::platform {

using Bytes = std::vector<std::uint8_t>;

// The value kinds a suite holds.
using SettingsValue = std::variant<Bytes, bool, std::int64_t, double, std::string>;

class SettingsSuite {
 public:
  // nullptr when the name is empty or cannot name a file.
  static std::shared_ptr<SettingsSuite> named(std::string_view name);
  static std::shared_ptr<SettingsSuite> forAppGroup(std::string_view groupId);
  // The application's own suite (never the application-group one): named after the bundle
  // identifier the host set (QorUtils::setBundleIdentifier), "standard" without one.
  static std::shared_ptr<SettingsSuite> standard();
  static void setStandardSuiteName(std::string_view name);

  // Registers defaults for this suite's name: what object() and boolValue() answer for a key
  // nothing is stored under. They last for this process only and are never written; a later
  // registration of a key replaces the earlier one.
  void registerDefaults(const std::map<std::string, SettingsValue>& defaults);

  virtual ~SettingsSuite() = default;

  virtual std::optional<SettingsValue> object(std::string_view key) = 0;
  // Writes answer whether the change was stored; a failure is also written to the system log.
  // Setting the kind and value a key already holds writes nothing to the file and leaves
  // changeVersion() as it is.
  virtual bool set(std::string_view key, const SettingsValue& value) = 0;
  virtual bool remove(std::string_view key) = 0;
  // All entries of the suite.
  virtual std::map<std::string, SettingsValue> dictionaryRepresentation() = 0;
  // A missing or non-Boolean value reads as false (a number reads as != 0).
  virtual bool boolValue(std::string_view key) = 0;
  virtual bool setBool(std::string_view key, bool value) = 0;
  // Adds `by` to the count stored under `key` (an integer; a real counts its whole part, anything
  // else or nothing stored 0), never below 0, and stores it as an integer, reading and writing in
  // one write transaction: a raise by another thread or process is never lost. Answers the count
  // before and after, nothing when the suite failed (logged).
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> addToCount(std::string_view key, std::int64_t by) = 0;
  // Writes are durable when they return; flush exists for callers that expect it and answers
  // false when the suite's file cannot be used.
  virtual bool synchronize() = 0;

  // A number that moves with every change committed to this suite by any thread or process, read
  // with one atomic load: each write that changes a row bumps a counter in a small shared
  // memory-mapped file beside the suite ("<file>-changes") after its commit. A value read after taking the number is current
  // while the number stays the same. Nothing when no counter can be kept (then keep nothing). A
  // counter file removed or replaced by anything but this library (its folder deleted) is noticed
  // by the counter's own look at its file at most a quarter second later, or at once with
  // `checkFile` (one stat: for writers, which must not act on a choice made from a removed file).
  virtual std::optional<std::uint64_t> changeVersion(bool checkFile = false) = 0;

  virtual const std::string& name() const = 0;

  // Called after a write of this process that changed `key` and was the only change of its suite
  // file between versions `from` and `to` (to == from + 1), on the writer's thread: a caller that
  // keeps values read under `from` may keep all but `key`'s under `to`. One observer for the
  // process; nullptr removes it.
  using OwnWriteObserver = void (*)(std::uint64_t from, std::uint64_t to, std::string_view key);
  static void setOwnWriteObserver(OwnWriteObserver observer);
  static OwnWriteObserver ownWriteObserver();

 protected:
  // The default registered for `key` of the suite named `suite`, if any.
  static std::optional<SettingsValue> registeredDefault(const std::string& suite, std::string_view key);
};

}  // namespace quorvane::platform
