/*
 * Registers the device's push tokens and OS version with the server, and skips the request when
 * they equal the last accepted ones. The save methods store fresh tokens under the "updated" keys;
 * updateDeviceToken() runs check(), which compares them with the "existing" keys and lets
 * sendRegistration() send any difference. A 200 answer copies the sent values to the "existing"
 * keys, so tokens have to be saved before updateDeviceToken() can send them. The replaceable
 * shared instance is kept here too.
 */
#include "quorvane/voip_manager.h"

#include <array>
#include <atomic>
#include <mutex>
#include <memory>

#include "calls/system/call_rest_client.h"
#include "account/token_refresh.h"
#include "platform/dispatch.h"
#include "platform/os_version.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr char kUpdatedTokenAPNS[] = "updatedTokenAPNS";
constexpr char kUpdatedTokenVOIP[] = "updatedTokenVOIP";
constexpr char kExistingOSVersion[] = "existingOSVersion";
constexpr char kDevicePath[] = "users/device";

// The waits before the re-checks that follow an answer other than 200.
constexpr std::array<std::chrono::seconds, 3> kRecheckDelays{std::chrono::seconds(1), std::chrono::seconds(5),
                                                             std::chrono::seconds(25)};

// A missing entry reads as "", so a token that was never saved equals one that was never
// registered.
std::string entry(const char* key) { return QorCallUtils::sharedInstance()->getConfigUserDefault(key).value_or(""); }

// Declared ahead because check() and sendRegistration() call each other.
void check(std::size_t recheck);

// Sends the registration; `round` counts the token renewals of this body.
void sendRegistration(const model::Json& body, std::size_t recheck, int round) {
  calls::CallRestClient::shared().send(
      net::HttpMethod::put, kDevicePath, {}, body, [body, recheck, round](calls::CallRestAnswer answer) {
        if (answer.status() == 401) {
          // The same body goes out again with round + 1 while recheck stays as it is, so a token
          // renewal does not use up one of the delayed re-checks.
          calls::CallRestClient::renewAfterRefusal(
              answer, round, [body, recheck, round] { sendRegistration(body, recheck, round + 1); },
              [] { QorLog::DLog("#device", "registration refused; token renewal failed"); });
          return;
        }
        // Without an HTTP answer no re-check is scheduled; the "existing" entries stay unchanged,
        // so the next updateDeviceToken() still sees the difference.
        if (!answer.hasHttpAnswer()) {
          QorLog::DLog("#device", "registration not answered: " + answer.description());
          return;
        }
        if (calls::CallRestClient::accepted(answer.result, true) && answer.status() == 200) {
          auto utils = QorCallUtils::sharedInstance();
          // The values come from the sent body, not from the current entries: a token saved while
          // the request was under way still differs afterwards and is sent by the next check.
          utils->setConfigUserDefaults(body["deviceToken"].get<std::string>(), QorCallUtils::klExistingTokenAPNS);
          utils->setConfigUserDefaults(body["voipDeviceToken"].get<std::string>(), QorCallUtils::klExistingTokenVOIP);
          utils->setConfigUserDefaults(body["deviceOsVersion"].get<std::string>(), kExistingOSVersion);
          return;
        }
        QorLog::DLog("#device", "registration not accepted: status " + std::to_string(answer.status()));
        // Also guards the index below. Starting from 0 the waits are 1, 5 and 25 seconds; the
        // request sent by check(3) ends the series here.
        if (recheck >= kRecheckDelays.size()) return;
        // Goes through check() instead of resending the body, so that the tokens, the OS version
        // and the login are read anew after the wait.
        platform::DispatchQueue::main().asyncAfter(kRecheckDelays[recheck], [recheck] { check(recheck + 1); });
      });
}

void check(std::size_t recheck) {
  if (!QorDefaults::isLoggedIn()) return;
  const std::string apns = entry(kUpdatedTokenAPNS);
  const std::string voip = entry(kUpdatedTokenVOIP);
  const std::string os = VOIPManager::registeredOSVersion(platform::operatingSystemVersion());
  // All three have to match: an OS update alone sends a registration even with unchanged tokens.
  if (entry(QorCallUtils::klExistingTokenAPNS) == apns && entry(QorCallUtils::klExistingTokenVOIP) == voip &&
      entry(kExistingOSVersion) == os)
    return;
  model::Json body = model::Json::object();
  body["deviceType"] = QorDefaults::deviceType();
  body["deviceToken"] = apns;
  body["voipDeviceToken"] = voip;
  body["deviceOsVersion"] = os;
  body["deviceId"] = QorUtils::getDeviceID();
  body["pushServerType"] = QorDefaults::pushServerType();
  sendRegistration(body, recheck, 0);
}

}  // namespace

namespace {
struct Instances {
  std::mutex mutex;
  std::vector<std::shared_ptr<VOIPManager>> kept;  // every instance set; guarded by mutex
  std::atomic<VOIPManager*> current{nullptr};
};
Instances& instances() {
  static auto* i = new Instances();  // lives for the process
  return *i;
}
VOIPManager& libraryInstance() {
  static auto* manager = new VOIPManager();  // lives for the process
  return *manager;
}
}  // namespace

VOIPManager& VOIPManager::sharedInstance() {
  auto* current = instances().current.load();
  return current ? *current : libraryInstance();
}

// Replaced instances stay in kept, so references handed out earlier by sharedInstance() remain
// valid. A null instance brings the library's own back.
void VOIPManager::setSharedInstance(std::shared_ptr<VOIPManager> instance) {
  auto& i = instances();
  std::lock_guard lock(i.mutex);
  // The raw pointer has to be taken before the move below empties instance.
  i.current = instance.get();
  if (instance) i.kept.push_back(std::move(instance));
}

void VOIPManager::savePushToken(const std::string& token) {
  QorCallUtils::sharedInstance()->setConfigUserDefaults(token, kUpdatedTokenAPNS);
}

void VOIPManager::saveVOIPToken(const std::string& token) {
  QorCallUtils::sharedInstance()->setConfigUserDefaults(token, kUpdatedTokenVOIP);
}

void VOIPManager::updateDeviceToken() { check(0); }

void VOIPManager::refreshToken(std::function<void(bool)> onCompletion) {
  account::TokenRefresh::shared().refreshToken(
      [onCompletion = std::move(onCompletion)](bool success, std::optional<QorError>, ResultDict) {
        if (onCompletion) onCompletion(success);
      });
}

std::string VOIPManager::registeredOSVersion(const std::string& systemVersion) {
  const auto first = systemVersion.find('.');
  if (first == std::string::npos) return systemVersion;
  const auto second = systemVersion.find('.', first + 1);
  // Keeps at most two parts: "17.4.1" has its second dot at index 4 and gives "17.4"; for "17.4"
  // second is npos, so substr returns the whole text.
  return systemVersion.substr(0, second);
}

}  // namespace quorvane
