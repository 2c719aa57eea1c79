// The machinery behind QorDefaults (and every other SDKDefaults): which suite an access uses and
// the settings cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/settings_suite.h"
#include "quorvane/qor_encryption.h"

namespace quorvane::settings {

// The library's own suite.
inline constexpr char kOwnSuiteName[] = "QuorvaneSDK";
// The start-up builder's plain copy of the application-group id in the own suite (a text, not a
// stored setting), which a later run without an id takes.
inline constexpr char kPlainAppGroupIdKey[] = "appGroupContainerID";

std::shared_ptr<platform::SettingsSuite> ownSuite();

// The suite of this access (for a write: chosenSuite(true)): the application-group suite named by
// QorConstants::suiteName() when that name is not blank and the suite carries the marker
// "DidMigrateToAppGroups"; otherwise (also when the group suite cannot be opened) the own suite.
// `isGroupSuite`, when given, tells which one it is. nullptr only when no suite can be opened.
std::shared_ptr<platform::SettingsSuite> settingsSuite(bool* isGroupSuite = nullptr);

// The same choice, for callers that keep values read from the chosen suite. The choice is kept
// per thread while the device root, the suite name and the group suite's change version stay the
// same, so making it again costs two short copies and one atomic load. `serial` differs between
// any two different choices made in the process. The change versions of two suite files never
// compare equal, so a value kept from the chosen suite is current while the suite's
// changeVersion() is the one it was read under, on whichever thread it was read.
struct SuiteChoice {
  std::shared_ptr<platform::SettingsSuite> suite;  // nullptr only when no suite can be opened
  bool isGroupSuite = false;
  std::uint64_t serial = 0;
};
// `forWrite` also looks whether the group suite's files were removed behind the library's back
// (one stat), so a write never goes to a suite chosen from a file that is gone.
const SuiteChoice& chosenSuite(bool forWrite = false);
// After this process's write of `key` that was the only change of a suite from version `from` to
// `to`: the group suite's marker read under `from` is kept under `to`, unless `key` is the marker.
void keepMarkerAfterOwnWrite(std::uint64_t from, std::uint64_t to, std::string_view key);

// How many setting writes of the calling thread were not stored (the suite could not be opened
// or refused the write; the suite logged why). A caller that must know whether its writes
// persisted compares the count before and after them.
std::uint64_t unstoredWritesOnThisThread();

// The suite of the plain entries shared with the host's second process (push tokens, the badge):
// the application-group suite named by QorConstants::suiteName() when that name, trimmed of white
// space and line breaks, is not empty (the name itself is used untrimmed); otherwise the own suite.
// nullptr when that suite cannot be opened (no fallback: the entries stay where they are).
std::shared_ptr<platform::SettingsSuite> sharedEntriesSuite();

// The settings cipher of a key name: AES under the key derived from the name (QorEncryption::sha256,
// kept per name and thread) and the IV. Nothing when the name gives no key or the IV is refused.
std::optional<QorEncryption> cipherFor(std::string_view key, std::string_view iv);

// No data stays no data. The key derived from a key name is kept per name. When no cipher can be made from the key name and the IV, the data comes
// back unchanged. Enciphering answers the ciphertext (the data unchanged when it fails);
// deciphering answers the plain bytes, or nothing when it fails.
std::optional<Bytes> cryptData(std::string_view key, const std::optional<Bytes>& data, bool encrypt,
                               std::string_view iv);

}  // namespace quorvane::settings
