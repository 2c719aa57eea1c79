// ContactManager: the shared instance, the own profile, the friends list, user profiles and
// placeholders. Blocking is in contact_blocking.cpp, the XMPP layer's events in
// contact_profile_events.cpp.
#include "quorvane/contact_manager.h"

#include <algorithm>

#include "contacts/contact_profile_events.h"
#include "contacts/contact_support.h"
#include "core/jid_rules.h"
#include "core/no_internet.h"
#include "core/own_profile.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"
#include "platform/device_address_book.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "contacts/feature_hooks.h"

namespace quorvane {

using contacts::roster;

namespace {

constexpr char kContactSyncNotEnabled[] = "Contact Syncing has not enabled";
constexpr int kContactSyncNotEnabledCode = 1009;
constexpr char kBlockedEitherWay[] = "User either blocked you or you blocked the user. Can't get user info";

bool isGroupJidInDomain(const std::string& jid) {
  return jid_rules::isGroupAddress(jid) && jid_rules::isValidJid(jid);
}

}  // namespace

// Created on first use, which the language makes thread-safe for a local static, and never
// deleted, so late callbacks at process exit do not meet a destroyed manager.
ContactManager& ContactManager::shared() {
  static ContactManager* manager = new ContactManager();
  return *manager;
}

// events_ has two roles: it receives the XMPP layer's profile events, and weak pointers to it tell
// pending callbacks whether the manager still exists. It is given *this while the manager is still
// being built, and is registered only once it is complete.
ContactManager::ContactManager() : events_(std::make_shared<ContactProfileEvents>(*this)) {
  contacts::xmpp().chatConnectionManager().setProfileDelegate(events_);
}

// Returns an owning pointer, so the delegate stays alive for the caller even if another thread
// replaces it meanwhile. The same mutex also guards registerFetches_.
std::shared_ptr<ProfileEventsDelegate> ContactManager::profileDelegate() const {
  std::lock_guard lock(mutex_);
  return profileDelegate_;
}

void ContactManager::setProfileDelegate(std::shared_ptr<ProfileEventsDelegate> delegate) {
  std::lock_guard lock(mutex_);
  profileDelegate_ = std::move(delegate);
}

// ---------------------------------------------------------------- own profile

std::shared_ptr<ProfileDetails> ContactManager::getMyProfileDetails() {
  // A new object for each call: changes made to it stay with the caller until they are passed to
  // saveMyProfile.
  return std::make_shared<ProfileDetails>(ownProfileDetails());
}

void ContactManager::saveMyProfile(const ProfileDetails& profile) { saveOwnProfile(profile); }

// ---------------------------------------------------------------- friends list

void ContactManager::getRegisteredUsers(bool fromServer, QorCompletion completionHandler) {
  ResultDict result;
  // With contact sync off, the local list is refused as well as the server's.
  if (!QorDefaults::enableContactSync()) {
    contacts::failNow(completionHandler, QorError::unexpected(kContactSyncNotEnabled, kContactSyncNotEnabledCode));
    return;
  }
  if (!fromServer) {
    result.setMessage(QorConstants::SuccessMessage::friendsListFetched)
        .setData(contacts::shared(roster().getRegisteredContacts(ChatType::singleChat, ContactType::live)));
    if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
    return;
  }
  if (!NetStatus::shared().isConnected()) return contacts::failNow(completionHandler, noInternetError());
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  // Taken when the request is made, not when the answer arrives. Only an explicit denial counts
  // against it: notDetermined still stores the friends as live. After a denial they are stored as
  // unknown, a type the local branch above does not ask for.
  const bool addressBookAllowed = platform::DeviceAddressBook::authorizationStatus() != AddressBookAuthorization::denied;
  std::weak_ptr<ContactProfileEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  xmpp.chatConnectionManager().sendIQ(
      xmpp.iqManager()->getRosterIQ(),
      [alive, addressBookAllowed, completion = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                            ResultDict reply) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        // Points into the reply, so the reply may be moved to the completion only after the rows
        // have been copied out.
        const auto* friends = reply.data<contacts::Profiles>();
        if (!friends) return contacts::completeDataNotAvailable(std::move(completion));
        if (alive.lock()) {
          std::vector<ProfileDetails> rows;
          rows.reserve(friends->size());
          for (const auto& p : *friends)
            if (p) rows.push_back(*p);
          // One transaction for the whole list (the store's writes join it).
          if (auto db = QorDatabaseController::getDatabaseInstance())
            db->writeData([&] {
              roster().saveContact(rows, ChatType::singleChat, false,
                                   addressBookAllowed ? ContactType::live : ContactType::unknown);
            });
        }
        contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(reply));
      });
}

// ---------------------------------------------------------------- user profiles

void ContactManager::getUserProfile(const std::string& jid, bool fetchFromServer, bool saveAsFriend,
                                    QorCompletion completionHandler) {
  // A malformed JID is thrown, not passed to the completion, so callers inside this class either
  // check the JID first or catch the error. Other failures found here go to the completion.
  ResultDict result;
  if (!jid_rules::isValidJid(jid))
    throw QorError::invalid_jid(QorConstants::ErrorMessage::invalidJid, ErrorCode::INVALID_DATA);
  if (!fetchFromServer) {
    // The own profile is not looked up in the contact store. For anyone else a missing row gives a
    // null pointer, which becomes the dataNotAvailable error below.
    std::shared_ptr<ProfileDetails> profile =
        jid == QorDefaults::myJid() ? getMyProfileDetails() : contacts::shared(roster().getContact(jid));
    if (!profile)
      return contacts::failNow(completionHandler,
                               QorError::data_not_available(QorConstants::ErrorMessage::dataNotAvailable,
                                                            ErrorCode::DATA_NOT_AVAILABLE));
    result.setMessage(QorConstants::SuccessMessage::profileFetch).setData(profile);
    if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
    return;
  }
  if (!Connectivity::isConnectedToInternet()) return contacts::failNow(completionHandler, noInternetError());
  requestProfile(jid, saveAsFriend, std::move(completionHandler));
}

void ContactManager::fetchProfilesAsFriends(const std::vector<std::string>& jids) {
  // One look at the device's network for the whole batch: it reads the routing tables and the
  // interfaces each time, which cost more than sending the request.
  if (jids.empty() || !Connectivity::isConnectedToInternet()) return;
  // Calls requestProfile directly, since getUserProfile would repeat the network check for each
  // JID: 50 JIDs cost one look instead of 50. A malformed JID, or a request that throws, does not
  // stop the rest.
  for (const auto& jid : jids) {
    if (!jid_rules::isValidJid(jid)) continue;
    try {
      requestProfile(jid, true, [](bool, std::optional<QorError>, ResultDict) {});
    } catch (const std::exception& e) {
      qorPrint(std::string("#contacts profile request not sent: ") + e.what());
    }
  }
}

// Leaves the JID and network checks to its callers and tests the stream and the block flags
// itself. A received card is stored before the completion is queued, so a host that reads the
// store from its completion finds the new data.
void ContactManager::requestProfile(const std::string& jid, bool saveAsFriend, QorCompletion completionHandler) {
  ResultDict result;
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  // Decided from the stored flags without asking the server. A user with no row yet passes, as
  // nothing is known of a block.
  if (const auto row = roster().getContactRow(jid); row && (row->isBlocked || row->isBlockedMe))
    return contacts::failNow(completionHandler, QorError::unexpected(kBlockedEitherWay, ErrorCode::UNEXPECTED));

  std::weak_ptr<ContactProfileEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  xmpp.chatConnectionManager().sendIQ(
      xmpp.iqManager()->getVCardIq(jid),
      [alive, saveAsFriend, completion = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                      ResultDict reply) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        const auto* data = reply.data<std::shared_ptr<ProfileDetails>>();
        // Three cases count as no data: no profile in the reply, a null pointer, or a profile
        // without a JID, which could not be stored.
        if (!data || !*data || !(*data)->jid) return contacts::completeDataNotAvailable(std::move(completion));
        const ProfileDetails& profile = **data;
        // The JID on the card, not the requested one, decides which row is written.
        const std::string& profileJid = *profile.jid;
        if (profileJid == QorDefaults::myJid() && !profile.mobileNumber.empty()) {
          saveOwnProfile(profile);
        } else if (profile.mobileNumber.empty()) {
          // Every live account has a mobile number: a card without one is a deleted account.
          if (alive.lock()) roster().deletedContactUpdate(profileJid);
        } else if (alive.lock()) {
          ProfileDetails toStore = profile;
          // Stored flag wins over the card's: if the row says blocked by admin and the card says
          // not, the row stays blocked. The change is made on a copy, so the host still gets the
          // card as received.
          if (const auto row = roster().getContactRow(profileJid)) toStore.isBlockedByAdmin = row->isBlockedByAdmin;
          roster().saveContact({toStore}, ChatType::singleChat, false,
                               saveAsFriend ? ContactType::live : ContactType::unknown);
        }
        contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(reply));
      });
}

std::shared_ptr<ProfileDetails> ContactManager::getUserProfileDetails(const std::string& jid) {
  if (jid == QorDefaults::myJid()) return getMyProfileDetails();
  // Null when no row is stored; nothing is fetched.
  return contacts::shared(roster().getContact(jid));
}

// Gives an unknown user a row at once and asks the server for the real profile afterwards. A
// contact already stored is returned as it is, without a request. Null means a malformed JID, a
// group address or a JID without a user id.
std::shared_ptr<ProfileDetails> ContactManager::saveTempContact(const std::string& userId, const std::string& name) {
  const std::string& jid = userId;
  if (!jid_rules::isValidJid(jid) || isGroupJidInDomain(jid)) return nullptr;
  if (auto stored = roster().getContact(jid)) return std::make_shared<ProfileDetails>(std::move(*stored));
  const auto id = jid_rules::userIdOf(jid);
  if (!id) return nullptr;
  ProfileDetails profile(jid);
  // With id 123 and name Ann, both names become Ann; with an empty name both become 123. When
  // contact sync is on, the nickname and mobile number are then set to 123, while the name stays
  // Ann.
  profile.name = name.empty() ? *id : name;
  profile.nickName = profile.name;
  if (QorDefaults::enableContactSync()) {
    profile.mobileNumber = *id;
    profile.nickName = *id;
  }
  // Stored before the request goes out, so that the server's answer finds the row. The type
  // unknown keeps a placeholder out of the live friends list.
  roster().saveContact({profile}, ChatType::singleChat, true, ContactType::unknown);
  // The request is a bonus: if it cannot be made, the placeholder stands.
  try {
    getUserProfile(jid, true, false, [](bool, std::optional<QorError>, ResultDict) {});
  } catch (const QorError&) {
  }
  // The caller gets the placeholder; the fetched profile reaches only the store.
  return std::make_shared<ProfileDetails>(std::move(profile));
}

void ContactManager::saveUser(const ProfileDetails& profileDetails, ContactType /*saveAs*/) {
  if (!jid_rules::isValidJid(profileDetails.jid)) return;
  // The requested type is ignored in favour of the stored one, so saving a profile cannot turn a
  // live friend into something else. A contact not stored yet becomes unknown.
  const ContactType stored = roster().getContactType(*profileDetails.jid).value_or(ContactType::unknown);
  roster().saveContact({profileDetails}, ChatType::singleChat, true, stored);
}

std::vector<std::shared_ptr<ProfileDetails>> ContactManager::getAllUsers() {
  return contacts::shared(roster().getAllUsers());
}

std::vector<std::shared_ptr<ProfileDetails>> ContactManager::getNonChatUsers() {
  return contacts::shared(roster().getRegisteredContacts(ChatType::singleChat, ContactType::local));
}

bool ContactManager::isContactsSaved() {
  auto db = QorDatabaseController::getDatabaseInstance();
  // No open database counts as no saved contacts.
  return db && db->count<Contact>() > 0;
}

// Asks again for each profile the store marks as needing sync, groups through the feature hook and
// users through getUserProfile. A QorError concerns one JID only and the loop goes on; results are
// just logged.
void ContactManager::fetchProfilesNeedingSync() {
  for (const auto& jid : roster().getSyncNeededJids()) {
    if (isGroupJidInDomain(jid)) {
      try {
        // The JID is captured by value, because the answer may come after the loop has moved on.
        featurehooks::fetchGroupProfile(jid, [jid](bool ok) {
          qorPrint(std::string(ok ? "#contact group profile fetched from server for " : "#contact gropu profile fetched failed for ") + jid);
        });
      } catch (const QorError&) {
      }
      continue;
    }
    try {
      shared().getUserProfile(jid, true, false, [jid](bool ok, std::optional<QorError>, ResultDict) {
        qorPrint(std::string(ok ? "#contact profile fetched from server for " : "#contact profile fetched failed for ") + jid);
      });
    } catch (const QorError&) {
    }
  }
}

// ---------------------------------------------------------------- register-update fetches

bool ContactManager::beginRegisterFetch(const std::string& jid) {
  // Claims a JID for one fetch; false means one is already under way. Search and insertion share
  // one lock, so two threads cannot both win. Each true must be matched by endRegisterFetch, or
  // later fetches for that JID stay refused.
  std::lock_guard lock(mutex_);
  if (std::find(registerFetches_.begin(), registerFetches_.end(), jid) != registerFetches_.end()) return false;
  registerFetches_.push_back(jid);
  return true;
}

void ContactManager::endRegisterFetch(const std::string& jid) {
  std::lock_guard lock(mutex_);
  // Removing a JID that was not claimed changes nothing.
  std::erase(registerFetches_, jid);
}

}  // namespace quorvane
