#include "contacts/unknown_contact.h"

#include "contacts/feature_hooks.h"
#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "database/qor_database_controller.h"
#include "platform/debug_print.h"
#include "quorvane/contact_manager.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

ProfileDetails unknownContactProfile(const std::string& bareJid, const std::string& name,
                                     const std::optional<ProfileDetails>& profile) {
  ProfileDetails p(bareJid);
  if (QorDefaults::enableContactSync()) {
    const std::string userPart = jid_rules::userIdOf(bareJid).value_or("");
    // With sync on, "12345@host" and an empty name give "12345" even when a profile is passed; the
    // name "Ann" with a profile named "Annie" gives "Annie".
    p.name = name.empty() ? userPart : (profile ? profile->name : name);
    p.nickName = userPart;
    p.mobileNumber = userPart;
  } else {
    p.name = profile ? profile->name : name;
    // Copies the name chosen just above, so it must come second.
    p.nickName = p.name;
    p.mobileNumber = profile ? profile->mobileNumber : "";
  }
  if (profile) {
    p.image = profile->image;
    p.status = profile->status;
    p.email = profile->email;
  }
  p.contactType = ContactType::unknown;
  return p;
}

void checkAndAddUnknownContact(const std::string& jid, const std::string& name,
                               const std::optional<ProfileDetails>& profile) {
  auto& roster = QorDatabaseController::shared().rosterManager();
  if (roster.contactExists(jid) || jid == QorDefaults::myJid()) return;
  const auto found = jid_rules::bareJid(jid);
  if (!found || !jid_rules::isValidJid(*found)) return;
  const std::string& bare = *found;
  const ProfileDetails contact = unknownContactProfile(bare, name, profile);
  qorPrint("#notification checkAndAddUnknownContact " + bare + " " + contact.name + " " + contact.email + " " +
           contact.status + " " + contact.image);
  if (jid_rules::isGroupAddress(bare)) {
    // The true marks the row as needing a sync.
    roster.saveContact({contact}, ChatType::groupChat, true, ContactType::unknown);
    featurehooks::fetchGroupProfile(bare, [](bool) {});
  } else {
    roster.saveContact({contact}, ChatType::singleChat, true, ContactType::unknown);
    ContactManager::shared().getUserProfile(bare, true, false, [](bool, std::optional<QorError>, ResultDict) {});
  }
}

}  // namespace quorvane
