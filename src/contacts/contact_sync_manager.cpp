// ContactSyncManager: the checks, the serialised runs, the address-book read and its normalising,
// the server answer's roster writes and the permission bookkeeping.
#include "quorvane/contact_sync_manager.h"

#include <unicode/utf8.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <unordered_set>
#include <utility>

#include "database/offline_action_manager.h"
#include "contacts/contact_rest_calls.h"
#include "contacts/contact_sync_queue.h"
#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "core/no_internet.h"
#include "core/unicode_text.h"
#include "database/qor_database_controller.h"
#include "phone/phone_numbers_loader.h"
#include "platform/debug_print.h"
#include "platform/device_address_book.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "quorvane/contact_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/qor_utils_phone.h"

namespace quorvane {

namespace {

namespace Err = QorConstants::ErrorMessage;

// The key column of a contact row: which of the answer's users are stored is read with one query.
struct StoredContactKey : StoredObject {
  std::optional<std::string> jid;
};

}  // namespace

namespace database {
// A specialization has to stand in the template's own namespace, which is why the unnamed
// namespace is closed above and reopened below. Only the key column is mapped, so the lookup does
// not load whole contact rows.
template <>
struct RowSchema<StoredContactKey> {
  using R = StoredContactKey;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid));
};
}  // namespace database

namespace {

// The JIDs of the listed users that have a contact row (a JID that is not valid has none).
std::unordered_set<std::string> storedContactJids(DatabaseInstance& db,
                                                  const std::vector<std::pair<const ContactInfo*, std::string>>& listed) {
  // Invalid JIDs are left out of the query; the caller then finds them absent from the result and
  // treats them as not stored.
  std::vector<std::string> jids;
  jids.reserve(listed.size());
  for (const auto& entry : listed)
    if (jid_rules::isValidJid(entry.second)) jids.push_back(entry.second);
  std::unordered_set<std::string> stored;
  // With nothing to look up, no query is made.
  if (jids.empty()) return stored;
  // The whole list is bound as one value and expanded by json_each, so the statement keeps a
  // single parameter however many JIDs there are.
  for (auto& row : db.objects<StoredContactKey>(
           database::Query("\"jid\" IN (SELECT value FROM json_each(?))", {database::sqlList(jids)})))
    if (row.jid) stored.insert(std::move(*row.jid));
  return stored;
}

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

// Serial, so address-book reads and roster writes of the sync do not overlap. It does not cover
// the wait for the server's answer; active_ does that.
platform::DispatchQueue& syncQueue() { return platform::DispatchQueue::serial(contacts::kContactSyncQueue); }

// Debug lines carry tags, counts and times only: never a name or a number.
void syncLog(const std::string& text) {
  if (!qorPrintEnabled()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  qorPrint("#sync " + text + " " + std::to_string(ms));
}

// The same constant names the notification and, in stateInfo, the key that holds the state.
void postState(platform::UserInfo info) {
  platform::NotificationCenter::defaultCenter().post(QorConstants::contactSyncState, {}, std::move(info));
}

platform::UserInfo stateInfo(ContactSyncState state) {
  return {{QorConstants::contactSyncState, toRaw(state)}};
}

// Characters that may be dropped from a written number. Others, such as letters or '/', stay in
// and make cleanNumber reject the text.
bool isRemoved(UChar32 c) {
  switch (c) {
    case '[': case ']': case '-': case '<': case '>': case '.': case '(': case ')': case '+':
      return true;
    default:
      return isWhiteSpace(static_cast<char32_t>(c));
  }
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isWhiteSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isWhiteSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): a two-byte digit counts as
// one, so the minimum length in normalizeContact is not met by bytes alone.
std::size_t characterCount(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string toRaw(ContactSyncState value) {
  switch (value) {
    case ContactSyncState::inprogress: return "inprogress";
    case ContactSyncState::success: return "success";
    case ContactSyncState::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, which is reported as failed.
  return "failed";
}

// The match is exact and case-sensitive; unknown text gives no value rather than failed.
template <>
std::optional<ContactSyncState> fromRaw<ContactSyncState>(std::string_view raw) {
  if (raw == "inprogress") return ContactSyncState::inprogress;
  if (raw == "success") return ContactSyncState::success;
  if (raw == "failed") return ContactSyncState::failed;
  return std::nullopt;
}

// Success with an empty list is a valid result: it is what a denied or skipped permission gives.
// When success is false, error must be set, because run() reads its message without a check.
struct ContactSyncManager::DeviceList {
  bool success = true;
  std::optional<QorError> error;
  std::vector<ContactInfo> contacts;
};

ContactSyncManager& ContactSyncManager::shared() {
  // Allocated once and not deleted, so the tasks and callbacks that capture `this` stay valid
  // until the process ends.
  static ContactSyncManager* manager = new ContactSyncManager();
  return *manager;
}

// ---------------------------------------------------------------- starting

void ContactSyncManager::syncContacts(QorCompletion completionHandler) {
  syncLog("syncContacts");
  // Captures the completion by reference, so it may be used only before the move into start().
  const auto fail = [&](const QorError& error) {
    if (completionHandler) completionHandler(false, error, ResultDict().setMessage(error.message()));
  };
  if (!QorDefaults::enableContactSync()) return fail(QorError::unexpected("", ErrorCode::UNEXPECTED));
  if (QorDefaults::myJid().empty() || QorDefaults::xmppDomain().empty() || !QorDefaults::isLoggedIn())
    return fail(QorError::unexpected(Err::jidNotSetOrNotLoggedIn, ErrorCode::UNEXPECTED));
  // A denied permission is let through on purpose: the run then sends an empty list and tells the
  // server that permission is missing. Only a status that is neither denied nor authorized stops
  // here, unless the user skipped the permission.
  const auto status = platform::DeviceAddressBook::authorizationStatus();
  if (!QorDefaults::isContactPermissionSkipped() && status != AddressBookAuthorization::denied &&
      status != AddressBookAuthorization::authorized)
    return fail(QorError::permissonNotGranted(Err::permissionnotgranted, ErrorCode::PERMISSION_NOT_GRANTED));
  start(status == AddressBookAuthorization::authorized, std::move(completionHandler));
}

// Goes straight to start() without the switch, login and permission checks of syncContacts, so
// callers have to decide for themselves whether a run makes sense.
void ContactSyncManager::syncInBackground(QorCompletion completionHandler) {
  start(platform::DeviceAddressBook::authorizationStatus() == AddressBookAuthorization::authorized,
        std::move(completionHandler));
}

// Allows one run at a time and at most one follow-up. If A starts a run and B and C call during
// it, both wait for the same second run, which uses C's permission value because the last caller
// overwrites it. A follow-up is needed since the running one may already have read the address
// book.
void ContactSyncManager::start(bool isAuthorized, QorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    if (active_) {
      followUp_ = true;
      followUpAuthorized_ = isAuthorized;
      followUpWaiters_.push_back(std::move(completion));
      return;
    }
    // Set under the same lock as the check, so two threads cannot both start a run. It stays set
    // until endRun clears it, so each way out of a run must reach endRun; otherwise later calls
    // would wait for ever.
    active_ = true;
    waiters_.push_back(std::move(completion));
  }
  syncQueue().async([this, isAuthorized] { run(isAuthorized); });
}

// ---------------------------------------------------------------- one run (on the sync queue)

void ContactSyncManager::run(bool isAuthorized) {
  postState(stateInfo(ContactSyncState::inprogress));
  DeviceList list = getDeviceContacts();
  if (!list.success) {
    ResultDict dict;
    // The message is copied out before the error is moved on the next line.
    dict.setMessage(list.error->message());
    return endRun(false, std::move(list.error), std::move(dict), true);
  }
  syncLog("getDeviceContacts success");
  // Read before the request and carried along, so the answer is judged by the state in which the
  // run began.
  const bool firstSync = !QorDefaults::isLoginContactSyncDone();
  // Set before the connection check, so a run that ends offline or with a server error leaves the
  // sync marked as still needed. applyAnswer clears it after a success.
  QorDefaults::setIsContactSyncNeeded(true);
  if (!sharedIsConnected()) {
    ResultDict dict;
    markNoInternet(dict);
    return endRun(false, noInternetError(), std::move(dict), false);
  }
  syncLog("syncContactswithApi Start count " + std::to_string(list.contacts.size()));
  contacts::restCalls().syncContacts(
      isAuthorized, list.contacts, [this, firstSync](bool ok, std::optional<QorError> error, ResultDict answer) {
        // The REST completion arrives on the main queue; moving back to the sync queue keeps the
        // roster writes off it.
        syncQueue().async([this, firstSync, ok, error = std::move(error), answer = std::move(answer)]() mutable {
          applyAnswer(firstSync, ok, std::move(error), std::move(answer));
        });
      });
}

// Reads the permission again instead of relying on the value given to start(), as it may have
// changed while the run was queued.
ContactSyncManager::DeviceList ContactSyncManager::getDeviceContacts() {
  DeviceList out;
  const auto status = platform::DeviceAddressBook::authorizationStatus();
  // Counts as success with no contacts, so the run goes on and the server still receives the
  // permission state.
  if (status == AddressBookAuthorization::denied || QorDefaults::isContactPermissionSkipped()) {
    recordPermissionRevoked();
    return out;
  }
  if (status != AddressBookAuthorization::authorized) {
    out.success = false;
    out.error = QorError::permissonNotGranted(Err::permissionnotgranted, ErrorCode::PERMISSION_NOT_GRANTED);
    return out;
  }
  syncLog("container start");
  auto entries = platform::DeviceAddressBook::readEntries();
  if (!entries) {
    out.success = false;
    out.error = QorError::data_not_available(Err::dataNotAvailable, ErrorCode::DATA_NOT_AVAILABLE);
    return out;
  }
  syncLog("container end total contacts " + std::to_string(entries->size()));
  // Without the phone-number object no number normalises; sending none would take every friend's
  // mark away. The run fails as for an address book it cannot read (the loader logged why).
  if (!entries->empty() && !PhoneNumbersLoader::shared()) {
    out.success = false;
    out.error = QorError::data_not_available(Err::dataNotAvailable, ErrorCode::DATA_NOT_AVAILABLE);
    return out;
  }
  const std::string myJid = QorDefaults::myJid();
  const std::string domain = QorDefaults::xmppDomain();
  for (const auto& entry : *entries) {
    // An entry without a name is sent as "User"; one whose name is present but empty is rejected
    // by normalizeContact.
    const std::string name = entry.fullName.value_or("User");
    for (const auto& phone : entry.phoneNumbers) {
      // One entry can yield several contacts, one for each number that normalises; the others are
      // skipped without failing the run.
      auto info = normalizeContact(name, phone.countryCode, phone.digits);
      if (!info) continue;
      // Both sides must have the same form for this to match: calling code and digits without '+',
      // then '@' and the domain.
      if (info->mobileNumber + "@" + domain == myJid) continue;  // the user's own number
      out.contacts.push_back(std::move(*info));
    }
  }
  return out;
}

// Brings the roster in line with the server's answer, starts the profile and friends-list fetches,
// updates the sync flags and ends the run. A failed answer changes neither roster nor flags.
void ContactSyncManager::applyAnswer(bool firstSync, bool success, std::optional<QorError> error, ResultDict answer) {
  if (!success) return endRun(false, std::move(error), std::move(answer), false);
  syncLog("syncContactswithApi success start");
  const auto status = platform::DeviceAddressBook::authorizationStatus();
  // The answer is used when the address book may be read, or when contact sync has been switched
  // off. In other cases the run still ends as a success, but the list is ignored.
  const bool apply = status == AddressBookAuthorization::authorized || !QorDefaults::enableContactSync();
  if (!apply && status == AddressBookAuthorization::denied) QorDefaults::setIsContactPermissionDenied(true);
  if (apply) QorDefaults::setIsContactPermissionDenied(false);

  std::vector<std::string> newJids;
  std::vector<ProfileDetails> newProfiles;
  // Points into `answer`, as do the entries in markLive, so `answer` must not be moved until the
  // writes are done. It is null when the list is ignored or the answer carries data of another
  // type.
  const auto* live = apply ? answer.data<std::vector<ContactInfo>>() : nullptr;
  if (live) syncLog("Live Contacts success " + std::to_string(live->size()));
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) qorPrint(Err::databaseError);
  // Friends confirmed earlier lose the mark, the listed ones that are stored get it back: one
  // transaction (the store's writes join it).
  const auto markLive = [&] {
    // Clears all marks first and then restores the listed ones. With A and B live and an answer
    // listing B and C, A ends as unknown, B is live again and C is collected as new. Without a
    // list the marks are only cleared.
    roster().updateContactTypes(ContactType::live, ContactType::unknown);
    if (!live) return;
    std::vector<std::pair<const ContactInfo*, std::string>> listed;
    listed.reserve(live->size());
    for (const auto& entry : *live) {
      try {
        listed.emplace_back(&entry, QorUtils::getJid(cleanNumber(entry.mobileNumber)));
      } catch (const std::exception&) {
        continue;  // no number left
      }
    }
    // The rows are looked up once for the whole list instead of once for each contact.
    const auto storedJids = storedContactJids(*db, listed);
    std::vector<std::string> stored;
    for (const auto& [listedEntry, jid] : listed) {
      const ContactInfo& entry = *listedEntry;
      if (storedJids.contains(jid)) {
        stored.push_back(jid);
      } else {
        // No row exists yet, so a minimal profile is built from the answer; its number is kept as
        // the server sent it, while the JID comes from the cleaned number.
        ProfileDetails p(jid);
        p.name = entry.name;
        p.nickName = entry.name;
        p.mobileNumber = entry.mobileNumber;
        newJids.push_back(jid);
        newProfiles.push_back(std::move(p));
      }
    }
    roster().updateContactType(stored, ContactType::live);
  };
  if (db) {
    // Has to run before the check below, since it is markLive that fills newProfiles.
    db->writeData(markLive);
    if (!newProfiles.empty())
      db->writeData([&] { roster().saveContact(newProfiles, ChatType::singleChat, false, ContactType::live); });
  }
  ContactManager::shared().fetchProfilesAsFriends(newJids);
  // Not waited for: the run may end first, and the pending flag is settled when this fetch
  // answers, true if it failed.
  ContactManager::shared().getRegisteredUsers(
      true, [](bool ok, std::optional<QorError>, ResultDict) { QorDefaults::setIsFriendsListSyncPending(!ok); });
  if (firstSync) QorDefaults::setIsLoginContactSyncDone(true);
  QorDefaults::setIsContactSyncNeeded(false);
  clearPermissionRevoked();
  // Comes after the flags are written, so completions and observers of the state see them up to
  // date.
  endRun(true, std::nullopt, std::move(answer), false);
  syncLog("syncContactswithApi success END");
}

// Common end of a run: announces the state, answers the waiting callers and starts the follow-up
// if one was asked for.
void ContactSyncManager::endRun(bool success, std::optional<QorError> error, ResultDict answer,
                                bool addressBookFailed) {
  executeOnMainThread([this, success, error = std::move(error), answer = std::move(answer),
                       addressBookFailed]() mutable {
    platform::UserInfo info = stateInfo(success ? ContactSyncState::success : ContactSyncState::failed);
    // Set only when the address book could not be read, so observers can tell that from an offline
    // or server failure.
    if (addressBookFailed) info[QorConstants::isContactSyncSuccess] = toRaw(ContactSyncState::failed);
    postState(std::move(info));
    std::vector<QorCompletion> done;
    bool followUp = false, authorized = false;
    {
      std::lock_guard lock(mutex_);
      // The waiters are taken out under the lock but called after it is released, so a completion
      // may request another sync without a deadlock.
      done = std::exchange(waiters_, {});
      if (followUp_) {
        followUp = true;
        authorized = followUpAuthorized_;
        followUp_ = false;
        // The follow-up's callers become the waiters of the next run. active_ stays true in this
        // branch, so a call made before that run starts is kept for a further one.
        waiters_ = std::exchange(followUpWaiters_, {});
      } else {
        active_ = false;
      }
    }
    for (auto& completion : done)
      if (completion) completion(success, error, answer);
    // Queued after the completions, so callers of the finished run are answered before the next
    // run begins.
    if (followUp) syncQueue().async([this, authorized] { run(authorized); });
  });
}

// ---------------------------------------------------------------- numbers

std::optional<ContactInfo> ContactSyncManager::normalizeContact(const std::string& name, const std::string& regionCode,
                                                                const std::string& digits) {
  const auto callingCode = QorUtils::getCountryCodeForRegion(regionCode);
  if (!callingCode) return std::nullopt;
  if (name.empty() || characterCount(digits) < 4) return std::nullopt;
  const PhoneNumbers* numbers = PhoneNumbersLoader::shared();
  auto number = numbers ? numbers->parse(digits, regionCode, PhoneNumbers::Check::parses) : std::nullopt;
  if (!number || number->international.empty()) return std::nullopt;
  std::string cleaned = cleanNumber(trimmed(number->international));
  if (cleaned.empty()) return std::nullopt;  // the calling code alone is no number
  // The number's own calling code: a number written with another country's code ("+44 ...",
  // "011 44 ..." in the US) keeps it; a national number takes the region's.
  const std::string code = std::to_string(number->countryCode);
  // Takes the code off only if it is there, so that adding it below never doubles it: "+1 202 555
  // 0143" is cleaned to "12025550143", loses "1" and gets it back, while a text lacking the code
  // gains it.
  if (cleaned.starts_with(code)) cleaned.erase(0, code.size());
  return ContactInfo(name, code + cleaned);
}

// Returns the digits with separators removed, or an empty text when anything other than a whole
// number is left. "+1 (202) 555-0143" gives "12025550143"; "555x12" gives "".
std::string ContactSyncManager::cleanNumber(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // A malformed UTF-8 sequence gives a negative c; its bytes are kept, so the number check below
    // fails instead of the text being quietly repaired.
    if (c >= 0 && isRemoved(c)) continue;
    out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
  }
  if (out.empty()) return "";
  // Only tests the text, the value is not used. Leading zeros survive because the text itself is
  // returned, and a number too large for 64 bits is refused.
  std::int64_t value = 0;
  const char* first = out.data();
  const char* last = first + out.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return "";
  return out;
}

// ---------------------------------------------------------------- permission

bool ContactSyncManager::isContactPermissionChanged() {
  const bool wasDenied = QorDefaults::isContactPermissionDenied();
  const auto status = platform::DeviceAddressBook::authorizationStatus();
  if ((status == AddressBookAuthorization::authorized && wasDenied) ||
      (status == AddressBookAuthorization::denied && !wasDenied)) {
    QorDefaults::setIsContactPermissionChanged(true);
    // Makes the next run count as a first sync again.
    QorDefaults::setIsLoginContactSyncDone(false);
    QorDefaults::setIsContactSyncNeeded(true);
  } else {
    QorDefaults::setIsContactPermissionChanged(false);
  }
  return QorDefaults::isContactPermissionChanged();
}

void ContactSyncManager::recordPermissionRevoked() {
  QorDefaults::setIsContactSyncNeeded(true);
  // The server learns of the withdrawn permission after the next login: one pending action at
  // most (runs on the contact-sync queue, so the look and the save cannot interleave).
  auto& queue = QorDatabaseController::shared().offlineManager();
  if (queue.getOfflineActions(OfflineActionType::contactPermissionRevoked).empty()) {
    queue.queueNewAction(OfflineActionType::contactPermissionRevoked, std::nullopt, ChatType::singleChat, false,
                         false, "");
  }
  // Without permission the device's own contacts are removed, while friends keep their rows and
  // lose only the live mark.
  roster().deleteContacts(ContactType::local);
  roster().updateContactTypes(ContactType::live, ContactType::unknown);
  // The delegate belongs to the host and is called on the main thread, whereas this method runs on
  // the sync queue.
  executeOnMainThread([] {
    if (auto delegate = ContactManager::shared().profileDelegate()) delegate->usersProfilesFetched();
  });
}

// A completed sync has already told the server the permission state, so the pending action is
// dropped. Removing the first is enough because recordPermissionRevoked queues one only when none
// is pending.
void ContactSyncManager::clearPermissionRevoked() {
  auto& queue = QorDatabaseController::shared().offlineManager();
  const auto pending = queue.getOfflineActions(OfflineActionType::contactPermissionRevoked);
  if (!pending.empty() && pending.front().actionId) queue.deleteOfflineAction(*pending.front().actionId);
}

}  // namespace quorvane
