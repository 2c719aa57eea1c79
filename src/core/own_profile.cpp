/*
 * Copies the user's own profile between separate settings and a ProfileDetails record, keeping no
 * state of its own.
 */
#include "core/own_profile.h"

#include "quorvane/qor_defaults.h"

namespace quorvane {

ProfileDetails ownProfileDetails() {
  ProfileDetails profile(QorDefaults::myJid());
  profile.name = QorDefaults::myName();
  profile.nickName = profile.name;
  profile.image = QorDefaults::myImageUrl();
  profile.email = QorDefaults::myEmail();
  profile.status = QorDefaults::myStatus();
  profile.mobileNumber = QorDefaults::myMobileNumber();
  return profile;
}

void saveOwnProfile(const ProfileDetails& profile) {
  // A profile with only the nickName "Ann" is stored as the name "Ann", so the next read returns
  // "Ann" in both fields.
  QorDefaults::setMyName(profile.name.empty() ? profile.nickName : profile.name);
  QorDefaults::setMyImageToken(profile.image);
  QorDefaults::setMyImageUrl(profile.image);
  QorDefaults::setMyMobileNumber(profile.mobileNumber);
  QorDefaults::setMyEmail(profile.email);
  QorDefaults::setMyStatus(profile.status);
}

}  // namespace quorvane
