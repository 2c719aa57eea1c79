/*
 * Turns profile events from the XMPP layer into roster changes and calls on the host's delegate.
 * Plain events are wrapped in a callable and passed to tellHost, which moves to the main thread
 * and lets tellHostNow look up the delegate there. Events that change a contact write through
 * roster() before the host hears of them. The object must be owned by a shared_ptr: without one
 * weak_from_this is empty and host calls are dropped.
 */
#include "contacts/contact_profile_events.h"

#include "contacts/contact_support.h"
#include "quorvane/contact_sync_manager.h"
#include "core/own_profile.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using contacts::roster;

// The task holds a weak pointer, so a queued call does not keep this object alive. Callables must
// capture their data by value, because the event's references may be gone when the task runs.
void ContactProfileEvents::tellHost(std::function<void(ProfileEventsDelegate&)> call) {
  std::weak_ptr<ContactProfileEvents> alive = weak_from_this();
  executeOnMainThread([alive, call = std::move(call)] {
    if (auto self = alive.lock()) self->tellHostNow(call);
  });
}

// Kept apart from tellHost so that blockedChanged can call the host inside the task it already
// runs in.
void ContactProfileEvents::tellHostNow(const std::function<void(ProfileEventsDelegate&)>& call) {
  if (auto delegate = manager_.profileDelegate()) call(*delegate);
}

// ---------------------------------------------------------------- forwards

void ContactProfileEvents::userCameOnline(const std::string& jid) {
  tellHost([jid](ProfileEventsDelegate& d) { d.userCameOnline(jid); });
}

void ContactProfileEvents::userWentOffline(const std::string& jid) {
  tellHost([jid](ProfileEventsDelegate& d) { d.userWentOffline(jid); });
}

void ContactProfileEvents::userProfileFetched(const std::string& jid, std::shared_ptr<ProfileDetails> profile) {
  // The host receives the same profile object the XMPP layer passed, not a copy.
  tellHost([jid, profile](ProfileEventsDelegate& d) { d.userProfileFetched(jid, profile); });
}

void ContactProfileEvents::usersProfilesFetched() {
  tellHost([](ProfileEventsDelegate& d) { d.usersProfilesFetched(); });
}

void ContactProfileEvents::usersIBlockedListFetched(const std::vector<std::string>& jidList) {
  tellHost([jidList](ProfileEventsDelegate& d) { d.usersIBlockedListFetched(jidList); });
}

void ContactProfileEvents::usersBlockedMeListFetched(const std::vector<std::string>& jidList) {
  tellHost([jidList](ProfileEventsDelegate& d) { d.usersBlockedMeListFetched(jidList); });
}

void ContactProfileEvents::hideUserLastSeen() {
  tellHost([](ProfileEventsDelegate& d) { d.hideUserLastSeen(); });
}

void ContactProfileEvents::getUserLastSeen() {
  tellHost([](ProfileEventsDelegate& d) { d.getUserLastSeen(); });
}

// ---------------------------------------------------------------- blocking

void ContactProfileEvents::blockedThisUser(const std::string& jid) { blockedChanged(jid, true); }

void ContactProfileEvents::unblockedThisUser(const std::string& jid) { blockedChanged(jid, false); }

// The flag write and the host call share one main-thread task, so nothing else on that thread runs
// between them. Unarchiving needs only the JID and therefore comes before the lifetime check.
void ContactProfileEvents::blockedChanged(const std::string& jid, bool blocked) {
  std::weak_ptr<ContactProfileEvents> alive = weak_from_this();
  executeOnMainThread([alive, jid, blocked] {
    contacts::unarchive(jid);
    auto self = alive.lock();
    if (!self) return;
    // The second argument picks the direction: false is the user blocking the contact, true (in
    // blockedMeChanged) the contact blocking the user.
    roster().setBlockedFlag(jid, false, blocked);
    self->tellHostNow([&](ProfileEventsDelegate& d) { blocked ? d.blockedThisUser(jid) : d.unblockedThisUser(jid); });
  });
}

void ContactProfileEvents::userBlockedMe(const std::string& jid) { blockedMeChanged(jid, true); }

void ContactProfileEvents::userUnBlockedMe(const std::string& jid) { blockedMeChanged(jid, false); }

// Unlike blockedChanged, the flag is written at once on the calling thread; only the host call
// moves to the main thread.
void ContactProfileEvents::blockedMeChanged(const std::string& jid, bool blockedMe) {
  roster().setBlockedFlag(jid, true, blockedMe);
  tellHost([jid, blockedMe](ProfileEventsDelegate& d) { blockedMe ? d.userBlockedMe(jid) : d.userUnBlockedMe(jid); });
}

// ---------------------------------------------------------------- profiles and accounts

void ContactProfileEvents::userUpdatedTheirProfile(const std::string& jid, std::shared_ptr<ProfileDetails> profile) {
  if (!profile) return;
  if (jid == QorDefaults::myJid()) {
    // The user's own card: the own profile, never a roster row.
    if (!profile->mobileNumber.empty()) saveOwnProfile(*profile);
    // Read after the save, so the host sees the new values; a card without a mobile number leaves
    // the earlier own profile to be reported.
    auto own = ContactManager::getMyProfileDetails();
    tellHost([jid, own](ProfileEventsDelegate& d) { d.userUpdatedTheirProfile(jid, own); });
    return;
  }
  // Works on a copy, since the JID and the admin flag are overwritten and the caller's object may
  // be shared.
  ProfileDetails toStore = *profile;
  toStore.jid = jid;
  // The row decides the type: a stored live contact stays live, a JID without a row becomes
  // unknown, and so does a row whose type cannot be read.
  const auto row = roster().getContactRow(jid);
  // A card nobody asked for makes no one a friend: without a row it is stored as unknown.
  const ContactType type = row ? roster().getContactType(jid).value_or(ContactType::unknown) : ContactType::unknown;
  if (row) toStore.isBlockedByAdmin = row->isBlockedByAdmin;
  roster().saveContact({toStore}, ChatType::singleChat, false, type);
  // Must follow the save: the host is given what the store now holds, not the received card.
  auto stored = contacts::shared(roster().getContact(jid));
  if (!stored) return;
  contacts::unarchive(jid);
  tellHost([jid, stored](ProfileEventsDelegate& d) { d.userUpdatedTheirProfile(jid, stored); });
}

void ContactProfileEvents::userDeletedTheirAccount(const std::string& jid) {
  auto marked = contacts::shared(roster().deletedContactUpdate(jid));
  if (!marked) return;
  tellHost([jid, marked](ProfileEventsDelegate& d) { d.userDeletedTheirProfile(jid, marked); });
}

void ContactProfileEvents::userRegisterUpdate(const std::string& jid) {
  if (roster().getContact(jid)) roster().updateContactType({jid}, ContactType::unknown);
  // Each successful begin needs a matching end, in the completion or in the catch below; otherwise
  // the JID would count as in flight and later register events would not fetch it.
  if (manager_.beginRegisterFetch(jid)) {
    try {
      manager_.getUserProfile(jid, true, false, [jid](bool, std::optional<QorError>, ResultDict) {
        ContactManager::shared().endRegisterFetch(jid);
      });
    } catch (const QorError&) {
      manager_.endRegisterFetch(jid);
    }
  }
  // The run's result is not needed here, so the completion does nothing.
  if (QorDefaults::enableContactSync()) ContactSyncManager::shared().syncInBackground([](bool, std::optional<QorError>, ResultDict) {});
}

}  // namespace quorvane
