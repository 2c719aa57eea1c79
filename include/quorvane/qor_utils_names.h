// QorUtils: display names and mention texts. Which of name, nick name and phone wins depends on
// QorDefaults::enableContactSync (read at each call) and on the contact's type.
// Code: src/database/display_names.cpp (beside the contact rows it reads).
#pragma once

#include <string>
#include <vector>

#include "quorvane/message_enums.h"
#include "quorvane/profile_details.h"

namespace quorvane {

namespace QorUtils {

// Contact sync on: nick name, else name. Off: name, else nick name.
std::string getUserName(const std::string& name, const std::string& nickName);
// As getUserName(name, nickName), then the phone when both are empty.
std::string convertUserName(const std::string& name, const std::string& nickName, const std::string& phone);
// "" for an empty JID. Contact sync off: name, else nick name. On: a group JID ("mix") gives the
// name; deleted "Deleted User"; unknown and local the JID's number in international form; live
// nick name, else name.
std::string getUserName(const std::string& jid, const std::string& name, const std::string& nickName,
                           ContactType contactType);
// A group member's name. Contact sync off: name, nick name, then the number. On: unknown gives
// the number; every other type the nick name, even when empty. A JID without a user part has
// no number ("").
std::string getGroupUserName(const ProfileDetails& profile);
// The trimmed text with the n-th remaining "@[?]" replaced by "@" and the display name of the
// n-th mentioned user that has a profile (the own profile for the own JID, else the roster's);
// once one profile is found, no backtick is left in the text.
std::string getMentionedText(const std::string& text, const std::vector<std::string>& mentionedUsersIds);

}  // namespace QorUtils

}  // namespace quorvane
