#include "core/settings_store.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/unicode_text.h"
#include "platform/application.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

using platform::SettingsSuite;

namespace settings {

std::shared_ptr<SettingsSuite> ownSuite() { return SettingsSuite::named(kOwnSuiteName); }

namespace {

// The group suite's marker as last read by any thread of the process, with the group suite's change
// version it was read under (versions of different suite files never compare equal). A setting
// written on every message moves the version: without this, every thread read the marker from
// the file again after each message.
struct KeptMarker {
  std::mutex mutex;
  std::optional<std::uint64_t> version;  // guarded by mutex
  bool marked = false;                   // guarded by mutex
};

KeptMarker& keptMarker() {
  static auto* kept = new KeptMarker();  // never destroyed: read by blocks that run at exit
  return *kept;
}

bool groupSuiteMarked(platform::SettingsSuite& group, std::optional<std::uint64_t> version) {
  auto& kept = keptMarker();
  if (version) {
    std::lock_guard lock(kept.mutex);
    if (kept.version == version) return kept.marked;
  }
  const bool marked = group.boolValue(QorConstants::didMigrateToAppGroups);
  if (version) {
    std::lock_guard lock(kept.mutex);
    kept.version = version;
    kept.marked = marked;
  }
  return marked;
}

}  // namespace

void keepMarkerAfterOwnWrite(std::uint64_t from, std::uint64_t to, std::string_view key) {
  auto& kept = keptMarker();
  std::lock_guard lock(kept.mutex);
  if (key == QorConstants::didMigrateToAppGroups) {
    kept.version.reset();
  } else if (kept.version == from) {
    kept.version = to;
  }
}

const SuiteChoice& chosenSuite(bool forWrite) {
  static std::atomic<std::uint64_t> serials{0};
  // What this thread chose, and what the choice was made from.
  struct Kept {
    std::string root;
    std::string name;
    std::shared_ptr<SettingsSuite> own, group;  // group: nullptr when the name is blank or unusable
    bool made = false;
    std::optional<std::uint64_t> groupVersion;  // of the group suite when its marker was read
    SuiteChoice choice;
  };
  thread_local Kept kept;
  const auto root = platform::Locations::deviceRoot();
  std::string name = QorConstants::suiteName();
  if (!kept.made || root.native() != kept.root || name != kept.name) {
    kept.root = root.native();
    kept.name = std::move(name);
    kept.own = ownSuite();
    kept.group = isBlank(kept.name) ? nullptr : SettingsSuite::forAppGroup(kept.name);
    kept.groupVersion.reset();
    kept.choice = {};
    kept.made = true;
  }
  auto choose = [&](const std::shared_ptr<SettingsSuite>& suite, bool isGroup) {
    if (kept.choice.suite == suite && kept.choice.isGroupSuite == isGroup) return;
    kept.choice = {suite, isGroup, ++serials};
  };
  if (!kept.group) {
    choose(kept.own, false);
    return kept.choice;
  }
  // The marker is read again whenever the group suite changed (or cannot tell whether it did).
  const auto version = kept.group->changeVersion(forWrite);
  if (!version || version != kept.groupVersion || !kept.choice.suite) {
    kept.groupVersion = version;
    const bool marked = groupSuiteMarked(*kept.group, version);
    choose(marked ? kept.group : kept.own, marked);
  }
  return kept.choice;
}

std::shared_ptr<SettingsSuite> settingsSuite(bool* isGroupSuite) {
  const auto& choice = chosenSuite(true);
  if (isGroupSuite) *isGroupSuite = choice.isGroupSuite;
  return choice.suite;
}

std::shared_ptr<SettingsSuite> sharedEntriesSuite() {
  const std::string name = QorConstants::suiteName();
  if (trimmingWhitespaceAndNewlines(name).empty()) return ownSuite();
  return SettingsSuite::forAppGroup(name);
}

namespace {
// The badge lives among the shared plain entries.
[[maybe_unused]] const bool kBadgeSuiteInstalled =
    (platform::Application::setSharedSuiteProvider(sharedEntriesSuite), true);
}  // namespace

std::optional<QorEncryption> cipherFor(std::string_view key, std::string_view iv) {
  thread_local std::unordered_map<std::string, std::optional<std::string>> derivedKeys;
  auto derived = derivedKeys.find(std::string(key));
  if (derived == derivedKeys.end()) derived = derivedKeys.emplace(std::string(key), QorEncryption::sha256(key)).first;
  const auto& keyText = derived->second;
  if (!keyText) return std::nullopt;
  return QorEncryption::make(*keyText, iv);
}

std::optional<Bytes> cryptData(std::string_view key, const std::optional<Bytes>& data, bool encrypt,
                               std::string_view iv) {
  if (!data) return std::nullopt;
  const auto record = cipherFor(key, iv);
  if (!record) return data;
  auto out = record->crypt(*data, encrypt ? QorEncryption::kEncrypt : QorEncryption::kDecrypt);
  if (encrypt && !out) return data;
  return out;
}

}  // namespace settings

}  // namespace quorvane
