#include "contacts/unknown_contact.h"

#include "core/jid_rules.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

ProfileDetails unknownContactProfile(const std::string& bareJid, const std::string& name,
                                     const std::optional<ProfileDetails>& profile) {
  ProfileDetails p(bareJid);
  if (QorDefaults::enableContactSync()) {
    const std::string userPart = jid_rules::userIdOf(bareJid).value_or("");
    p.name = name.empty() ? userPart : (profile ? profile->name : name);
    p.nickName = userPart;
    p.mobileNumber = userPart;
  } else {
    p.name = profile ? profile->name : name;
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

}  // namespace quorvane
