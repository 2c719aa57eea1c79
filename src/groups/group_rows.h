// The roster writes of group answers: a group list or a group profile from the service is stored as
// groupChat rows, marked for a member fetch, contact type unknown. Neither answer carries the
// group's thumbnail or colour code, and the profile answer not the administrator's block either:
// a group already stored keeps those (a re-save never clears what the answer does not carry).
#pragma once

#include <vector>

#include "quorvane/profile_details.h"

namespace quorvane::groups {

enum class AnswerCarries {
  noThumbnail,              // the group list: the admin-block flag comes with it
  noThumbnailNoAdminBlock,  // one group's profile
};

// One transaction for the whole list (on the calling thread).
void saveGroupRows(std::vector<ProfileDetails> groups, AnswerCarries carries);

}  // namespace quorvane::groups
