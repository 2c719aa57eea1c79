// ContactSyncManager: matches the phone numbers of the device address book (quorvane/address_book.h,
// installed with QorHost::setAddressBook) against the registered users of the server and marks
// those the server reports (its live contacts) as friends in the roster. It also follows the
// contacts permission across launches: a change (granted or revoked) makes the next login sync
// again. Without the permission the server is sent an empty list with "contactPermission" false.
//
// Every run is broadcast as the notification "contactSyncState" (quorvane/notification_center.h):
// {"contactSyncState": "inprogress"} when the run starts (from the background queue), then exactly
// one of "success" or "failed" on the main queue just before the completions; a run whose address
// book cannot be read ends with {"isContactSyncSuccess": "failed", "contactSyncState": "failed"}.
//
// Runs are serialised on the queue "contactSyncQueue": a start while a run is queued or running
// joins one follow-up run, which reads the address book again when the current run has ended.
// Every completion is called exactly once, on the main queue (the checks of syncContacts answer at
// once, on the caller's thread). No name or number reaches a log.
// Code: src/contacts/contact_sync_manager.cpp.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/contact_info.h"
#include "quorvane/raw_value.h"
#include "quorvane/result.h"

namespace quorvane {

// The values of "contactSyncState". Raw values "inprogress", "success", "failed".
enum class ContactSyncState { inprogress, success, failed };
std::string toRaw(ContactSyncState value);
template <> std::optional<ContactSyncState> fromRaw<ContactSyncState>(std::string_view raw);

class ContactSyncManager {
 public:
  static constexpr const char* TAG = "ContactSyncManager";

  // Made on first use; lives for the process.
  static ContactSyncManager& shared();

  ContactSyncManager(const ContactSyncManager&) = delete;
  ContactSyncManager& operator=(const ContactSyncManager&) = delete;

  // Starts a run after these checks, each answering at once on the caller's thread with
  // {"message": the text} and no notification:
  //   contact sync off                             unexpected "" 1000
  //   no own JID, no XMPP domain or not logged in  unexpected "Jid not set or Not logged in or
  //                                                xmpp domain not set" 1000
  //   permission neither denied nor authorized and permissonNotGranted "Permission Denied" 785
  //   the host did not choose to skip it
  // Outcomes of a run: (true, none, {"message": "Contact synced Successfully", "data": the live
  // contacts}); the address book unreadable: data_not_available 807; permission lost meanwhile:
  // 785; offline: xmpp_connection_not_available "Internet Not Available" 800; the server's
  // failure as the REST client gives it.
  void syncContacts(QorCompletion completionHandler);
  // Whether the permission changed since the last successful sync: true while it is authorized
  // and was denied then (also before the first sync), or denied and was authorized. A true answer
  // marks a sync as due; it stays true until a sync succeeds.
  bool isContactPermissionChanged();

  // ---- used inside the library ----

  // A run without the checks of syncContacts (the registration of another user starts one).
  void syncInBackground(QorCompletion completionHandler);
  // One address-book number as the server's mobile-number form: the region's calling code
  // followed by the national number, digits only ("us", "2025550143" → "12025550143"). No value
  // for an unknown region, an empty name, fewer than 4 characters, a number that does not parse,
  // or one that cleans to nothing.
  static std::optional<ContactInfo> normalizeContact(const std::string& name, const std::string& regionCode,
                                                     const std::string& digits);
  // The text without brackets, white space, hyphens, angle brackets, dots, parentheses and plus
  // signs, when what is left is a signed 64-bit decimal number; otherwise "".
  static std::string cleanNumber(std::string_view text);
  // The permission is gone: a sync is due, the server is to be told (one pending offline action
  // at most), local contacts are deleted and live ones become unknown; usersProfilesFetched()
  // reaches the profile delegate on the main queue.
  void recordPermissionRevoked();
  // A successful sync removed the need to tell the server.
  void clearPermissionRevoked();

 private:
  ContactSyncManager() = default;

  struct DeviceList;
  void start(bool isAuthorized, QorCompletion completion);
  void run(bool isAuthorized);
  DeviceList getDeviceContacts();
  void applyAnswer(bool firstSync, bool success, std::optional<QorError> error, ResultDict answer);
  void endRun(bool success, std::optional<QorError> error, ResultDict answer, bool addressBookFailed);

  std::mutex mutex_;  // guards the members below
  bool active_ = false;            // a run is queued or running
  bool followUp_ = false;          // a follow-up run is due when it ends
  bool followUpAuthorized_ = false;
  std::vector<QorCompletion> waiters_;          // completions of the current run
  std::vector<QorCompletion> followUpWaiters_;  // completions of the follow-up
};

}  // namespace quorvane
