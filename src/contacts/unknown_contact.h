// The profile with which a chat partner, sender or group the roster does not know is stored
// (contact type unknown), shared by the chat facade and the recent-chat pages.
#pragma once

#include <optional>
#include <string>

#include "quorvane/profile_details.h"

namespace quorvane {

// With contact sync on, nick name and mobile number are the JID's user id, and so is the name when
// `name` is empty (else the profile's name when one is given, else `name`). Otherwise name and nick
// name are the profile's name, else `name`, and the mobile number the profile's. Image, status and
// e-mail come from the profile when one is given.
ProfileDetails unknownContactProfile(const std::string& bareJid, const std::string& name,
                                     const std::optional<ProfileDetails>& profile);

// Adds a sender outside the roster (not the user) as an "unknown" contact with the profile above
// (a group as a group chat) and asks the server for its profile, whose answer is dropped: the
// stored contact stays either way. A JID that is not a valid bare JID changes nothing.
// (ChatManager::checkAndAddUnknownContact answers from here.)
void checkAndAddUnknownContact(const std::string& jid, const std::string& name,
                               const std::optional<ProfileDetails>& profile);

}  // namespace quorvane
