// The roster writes of group rows. A group list or a group profile from the service is stored as
// groupChat rows, marked for a member fetch, contact type unknown. Neither answer carries the
// group's thumbnail or colour code, and the profile answer not the administrator's block either:
// a group already stored keeps those (a re-save never clears what the answer does not carry). An
// event re-saves one group's row the same way (resaveGroupRow).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quorvane/profile_details.h"

namespace quorvane::groups {

enum class AnswerCarries {
  noThumbnail,              // the group list: the admin-block flag comes with it
  noThumbnailNoAdminBlock,  // one group's profile
};

// One transaction for the whole list (on the calling thread).
void saveGroupRows(std::vector<ProfileDetails> groups, AnswerCarries carries);

// Writes the group's roster row (groupChat, marked for a member fetch, contact type unknown)
// from the stored profile, or from an empty one for the JID when none is stored, after `change`
// has set what the event carries. The stored row is read inside the write, so every field the
// event does not carry (thumbnail, colour, administrator's block) stays as stored.
void resaveGroupRow(const std::string& groupJid, const std::function<void(ProfileDetails&, bool isStored)>& change);

}  // namespace quorvane::groups
