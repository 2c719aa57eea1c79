// The user's own profile: not a roster row but a handful of settings (QorDefaults). These two
// helpers turn the settings into a ProfileDetails and back; the contacts facade offers them to
// the host (ContactManager::getMyProfileDetails / saveMyProfile), mention texts read the first.
//
//   setting             read into               written from
//   "myJid"             jid                     (never)
//   "my_name"           name and nickName       name, or nickName when name is empty
//   "my_image_url"      image                   image
//   "my_image_token"    (never)                 image
//   "my_email"          email                   email
//   "my_status"         status                  status
//   "my_mobile_number"  mobileNumber            mobileNumber
// "myNickName", the thumbnail and every flag are neither read nor written. Each key is read or
// written on its own: a reader on another thread may see a profile stored only in part.
#pragma once

#include "quorvane/profile_details.h"

namespace quorvane {

// A fresh record from the settings (every other field at its default: isSyncNeeded true,
// contactType local). Never cached, never fails: before login every text is "".
ProfileDetails ownProfileDetails();
// Stores the profile's texts into the own-profile settings as the table above says.
void saveOwnProfile(const ProfileDetails& profile);

}  // namespace quorvane
