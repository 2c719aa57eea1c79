// The REST calls of the contacts facade and the device contact sync, in one place: by default the
// REST client's (QorNetworkController, RequestManager), whose completions come on the main queue.
// Tests put recording stand-ins in their place.
//
//   syncContacts        POST "contacts/syncContactsNew" ("deleteContacts" [], "forceDelete" true)
//   uploadProfileImage  the profile image upload ("data": {"fileToken", "fileTokenThumb"})
//   removeProfileImage  DELETE "media/" {"status": "profile"}
//   deleteMyAccount     POST "users/deleteMyAccount"
//   sendContactUsInfo   POST "moderation/feedback"
//   getUsersList        GET "contacts/userList" ("users": std::vector<UserData>, "totalPages" and
//                       "totalRecords" when the server sent them)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/account_records.h"
#include "quorvane/contact_info.h"
#include "quorvane/result.h"

namespace quorvane::contacts {

struct RestCalls {
  std::function<void(bool contactPermission, const std::vector<ContactInfo>& addContacts, QorCompletion)> syncContacts;
  std::function<void(const std::string& fileUrl, QorCompletion)> uploadProfileImage;
  std::function<void(QorCompletion)> removeProfileImage;
  std::function<void(const std::string& reason, const std::string& feedback, QorCompletion)> deleteMyAccount;
  std::function<void(const std::string& title, const std::string& description, QorCompletion)> sendContactUsInfo;
  std::function<void(int pageNo, int pageSize, const std::string& search, const std::optional<MetaDataUserList>&,
                     QorCompletion)>
      getUsersList;
};

// The calls in use (a copy; any thread).
RestCalls restCalls();
// No value puts the REST client's back.
void setRestCallsForTesting(std::optional<RestCalls> calls);

}  // namespace quorvane::contacts
