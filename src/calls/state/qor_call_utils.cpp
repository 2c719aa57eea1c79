#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/secure_random.h"
#include "core/settings_store.h"
#include "database/database_utils_values.h"
#include "platform/clock.h"
#include "platform/debug_print.h"
#include "platform/settings_suite.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using platform::SettingsSuite;

namespace {

std::mutex sharedMutex;
std::shared_ptr<QorCallUtils> sharedUtils;  // guarded by sharedMutex

// The application-group suite, opened for this access; nullptr when it has no usable name.
std::shared_ptr<SettingsSuite> appGroupSuite(const std::string& groupId) { return SettingsSuite::forAppGroup(groupId); }

// A value this thread read, with what it was read under: the suite, its change version and the
// IV. Nothing (`value` empty) stands for "nothing to answer".
struct KeptValue {
  std::string groupId;
  std::uint64_t version = 0;
  std::string iv;
  std::optional<std::string> value;
};
std::unordered_map<std::string, KeptValue>& keptValues() {
  thread_local std::unordered_map<std::string, KeptValue> kept;
  return kept;
}

}  // namespace

std::shared_ptr<QorCallUtils> QorCallUtils::sharedInstance() {
  std::lock_guard lock(sharedMutex);
  if (!sharedUtils) sharedUtils = std::make_shared<QorCallUtils>();
  return sharedUtils;
}

void QorCallUtils::setSharedInstance(std::shared_ptr<QorCallUtils> instance) {
  std::lock_guard lock(sharedMutex);
  sharedUtils = std::move(instance);
}

void QorCallUtils::setConfigUserDefaults(const std::string& value, const std::string& withKey) {
  // Fail closed: a value the cipher cannot take is not stored in the clear (the store holds REST
  // and push tokens); the earlier value stays.
  const auto cipher = settings::cipherFor(withKey, QorDefaults::IV());
  const auto data = cipher ? cipher->encrypt(value) : std::nullopt;
  if (!data) {
    qorPrint("QorCallUtils setConfigUserDefaults: no cipher for the key " + withKey + "; nothing stored");
    return;
  }
  const auto suite = appGroupSuite(QorDefaults::appGroupContainerID());
  if (!suite) return;
  suite->set(withKey, *data);
  suite->synchronize();
}

std::optional<std::string> QorCallUtils::getConfigUserDefault(const std::string& forKey) {
  const std::string groupId = QorDefaults::appGroupContainerID();
  const auto suite = appGroupSuite(groupId);
  if (!suite) return std::nullopt;
  // The version is taken before the read: a change committed after it moves it again.
  const auto version = suite->changeVersion();
  std::string iv = QorDefaults::IV();
  auto& kept = keptValues();
  if (version) {
    const auto found = kept.find(forKey);
    if (found != kept.end() && found->second.version == *version && found->second.groupId == groupId &&
        found->second.iv == iv)
      return found->second.value;
  }
  std::optional<std::string> value;
  if (const auto object = suite->object(forKey)) {
    if (const auto* text = std::get_if<std::string>(&*object)) {
      // A value stored in the clear (by an older writer): answered, and stored enciphered from now on.
      setConfigUserDefaults(*text, forKey);
      return *text;
    }
    // Not data, data that does not decipher, or bytes that are not UTF-8: nothing.
    const auto* data = std::get_if<Bytes>(&*object);
    const auto cipher = data ? settings::cipherFor(forKey, iv) : std::nullopt;
    if (cipher) value = cipher->decrypt(*data);
  }
  if (version) kept.insert_or_assign(forKey, KeptValue{groupId, *version, std::move(iv), value});
  return value;
}

std::string QorCallUtils::generateTimestamp() {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(platform::Clock::now()).time_since_epoch().count();
  const double t = static_cast<double>(millis) * 1000.0;
  const double d = DatabaseUtils::timeValue(QorDefaults::timeDifference()).value_or(0);
  return roundTo0f(t > d ? t - d : t + d);
}

std::string QorCallUtils::randomString(std::int64_t length) {
  if (length <= 0) return "";
  return secureRandomString("ABCDEFGHIJKLMNOPQRSTUVWXYZ", static_cast<std::size_t>(length));
}

}  // namespace quorvane
