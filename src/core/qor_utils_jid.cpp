/*
 * Builds, checks and takes apart chat addresses of the form user@domain/resource, and makes the
 * random and device-based identifiers that go with them. The domain and user name are read from
 * QorDefaults on each call, so nothing is cached here, and getJid and getMyJid throw the
 * not-initialised error when one is missing. Functions that take a JID apart first put it through
 * isValidJid and throw when it fails, while the predicates just answer false.
 */
#include "quorvane/qor_utils_jid.h"

#include <cctype>
#include <cmath>

#include "core/lower_hex.h"
#include "core/secure_random.h"
#include "core/unicode_text.h"
#include "core/xmpp_identity.h"
#include "platform/vendor_id.h"
#include "quorvane/error.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

constexpr const char* kNotInitialised =
    "ChatManager not initialised, to initialise call ChatManager.shared().initialize()";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

QorError notInitialised() { return QorError::unexpected(kNotInitialised, ErrorCode::DATA_NOT_AVAILABLE); }

}  // namespace

namespace QorUtils {

std::string getJid(const std::string& from) {
  if (from.empty())
    throw QorError::arguments_empty_or_nil("argument passed for unique id is empty",
                                           ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
  std::string domain = QorDefaults::xmppDomain();
  if (domain.empty()) throw notInitialised();
  return from + "@" + domain;
}

std::string getMyJid() {
  std::string user = QorDefaults::myXmppUsername();
  // Caught here because getJid would report an empty name as a bad argument rather than as missing
  // set-up.
  if (user.empty()) throw notInitialised();
  // The stream logs in lower-cased, and the server writes the user's JID so: "Alice" is
  // "alice@<domain>" wherever the library compares or stores its own JID.
  for (auto& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return getJid(user);
}

bool isValidJid(const std::optional<std::string>& jid) {
  if (!jid || jid->empty() || !contains(*jid, "@")) return false;
  std::string domain = QorDefaults::xmppDomain();
  // The empty domain must be ruled out first: find of an empty string succeeds at position 0, so
  // any text with an @ would pass.
  return !domain.empty() && contains(*jid, domain);
}

std::string getIdFromJid(const std::string& jid) {
  std::string id = isValidJid(jid) ? jid.substr(0, jid.find('@')) : std::string();
  if (id.empty())
    throw QorError::arguments_empty_or_nil(QorConstants::ErrorMessage::invalidJid, ErrorCode::CANNOT_PROCESS);
  return id;
}

std::string getJidWithoutResource(const std::string& jid) {
  if (!isValidJid(jid)) throw QorError::invalid_jid(QorConstants::ErrorMessage::invalidJid, ErrorCode::INVALID_DATA);
  // Without a slash find returns npos, and substr then keeps the whole text, so a bare JID comes
  // back unchanged.
  return jid.substr(0, jid.find('/'));
}

bool isMyJid(const std::optional<std::string>& jid) {
  return jid && !jid->empty() && *jid == QorDefaults::myJid();
}

std::string getGroupJid(const std::string& groupId) { return groupId + "@mix." + QorDefaults::xmppDomain(); }

std::string groupToJidString() { return "mix." + QorDefaults::xmppDomain(); }

bool isItGroupJid(const std::optional<std::string>& groupJid) {
  return groupJid && contains(*groupJid, "mix.") && isValidJid(groupJid);
}

std::string getDeviceID() {
  std::string source = platform::VendorIdentifier::identifierForVendor().value_or(std::string());
  // This fallback differs on each call, so a caller that needs a lasting id must store the result,
  // as generateXmppResource does.
  if (source.empty()) source = secureRandomString(kRandomAlphabet, 16);
  std::string id;
  for (char c : source)
    if (c != '-') id.push_back(c);
  // Dashes go before the cut, so they use up none of the 8 places: "1A2B-3C4D-5E" gives
  // "1A2B3C4D". A shorter source is returned whole.
  return id.substr(0, 8);
}

bool isValidGroupJid(const std::optional<std::string>& groupJid) {
  return groupJid && !groupJid->empty() && contains(*groupJid, "@mix");
}

std::string generateUniqueId() {
  std::uint8_t b[16];
  secureRandomBytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return lowerHex(b, sizeof b);
}

std::string randomString(int of) {
  if (of < 1) throw QorError::arguments_empty_or_nil("argument passed for id is empty", ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
  return secureRandomString(kRandomAlphabet, static_cast<std::size_t>(of));
}

double getUTCTimeInMillis() { return millisecondsSince1970(std::chrono::system_clock::now()); }

}  // namespace QorUtils

XmppJid getMyXmppJid() {
  // White space and line breaks at either end dropped, lower-cased the same on every device.
  return {lowercased(trimmingWhitespaceAndNewlines(QorDefaults::myJid())), QorDefaults::myXmppResource()};
}

void generateXmppResource() {
  // A stored resource is kept, so repeated calls leave this device's address unchanged.
  if (!QorDefaults::myXmppResource().empty()) return;
  QorDefaults::setMyXmppResource("Mobile-" + QorUtils::getDeviceID());
}

double millisecondsSince1970(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  double seconds = duration<double>(date.time_since_epoch()).count();
  return std::round(seconds * 1000.0);
}

namespace Utils {
std::string randomString(int of) {
  // Unlike QorUtils::randomString, which throws for a length below 1, this one returns empty text.
  if (of < 1) return {};
  return secureRandomString(kRandomAlphabet, static_cast<std::size_t>(of));
}
}  // namespace Utils

}  // namespace quorvane
