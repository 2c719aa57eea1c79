#include "core/settings_store.h"

#include <string>

#include "core/unicode_text.h"
#include "platform/application.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

using platform::SettingsSuite;

namespace settings {

std::shared_ptr<SettingsSuite> ownSuite() { return SettingsSuite::named(kOwnSuiteName); }

std::shared_ptr<SettingsSuite> settingsSuite(bool* isGroupSuite) {
  if (isGroupSuite) *isGroupSuite = false;
  const std::string name = QorConstants::suiteName();
  if (isBlank(name)) return ownSuite();
  auto group = SettingsSuite::forAppGroup(name);
  if (!group || !group->boolValue(QorConstants::didMigrateToAppGroups)) return ownSuite();
  if (isGroupSuite) *isGroupSuite = true;
  return group;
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

std::optional<Bytes> cryptData(std::string_view key, const std::optional<Bytes>& data, bool encrypt,
                               std::string_view iv) {
  if (!data) return std::nullopt;
  const auto keyText = QorEncryption::sha256(key);
  if (!keyText) return data;
  const auto record = QorEncryption::make(*keyText, iv);
  if (!record) return data;
  auto out = record->crypt(*data, encrypt ? QorEncryption::kEncrypt : QorEncryption::kDecrypt);
  if (encrypt && !out) return data;
  return out;
}

}  // namespace settings

}  // namespace quorvane
