// GroupManager: the administration of groups (create, members, name and image, admins, leave and
// delete). Each operation checks in a fixed order and answers the first failure at once; the
// service's answer reaches the completion on the main queue. Nothing here writes to the stores:
// the group events that follow do.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "contacts/contact_rest_calls.h"
#include "contacts/contact_support.h"
#include "core/no_internet.h"
#include "database/qor_database_controller.h"
#include "groups/group_member_manager.h"
#include "groups/group_xmpp_events.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/group_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils.h"

namespace quorvane {

using contacts::roster;

namespace {

namespace Err = QorConstants::ErrorMessage;

// createGroup waits this long before it fetches the new group's profile: the service stores the
// group before it answers, and the wait keeps the fetch behind the group's own events.
constexpr std::chrono::seconds kProfileFetchDelay{1};

GroupMemberManager& members() { return QorDatabaseController::shared().groupMemberManager(); }

// Answers the failure at once (the error's text under "message"); true so a check can end with it.
bool fail(const QorCompletion& completion, const QorError& error) {
  contacts::failNow(completion, error);
  return true;
}

bool invalidGroupJid(const std::string& groupJid, const QorCompletion& completion) {
  return !QorUtils::isValidGroupJid(groupJid) &&
         fail(completion, QorError::invalid_jid(Err::invalidGroupJid, ErrorCode::INVALID_DATA));
}

bool invalidJid(const std::string& jid, const QorCompletion& completion) {
  return !QorUtils::isValidJid(jid) && fail(completion, QorError::invalid_jid(Err::invalidJid, ErrorCode::INVALID_DATA));
}

bool offline(const QorCompletion& completion) {
  return !NetStatus::shared().isConnected() && fail(completion, noInternetError());
}

bool streamNotReady(const QorCompletion& completion) {
  ResultDict result;
  return handleNoInternet(contacts::streamReady(), result, completion);
}

QorError dataNotAvailable() { return QorError::data_not_available(Err::dataNotAvailable, ErrorCode::DATA_NOT_AVAILABLE); }

QorError membership(const char* text) { return QorError::data_not_available(text, ErrorCode::INVALID_DATA); }

// Sends the request; its answer reaches the completion on the main queue unchanged.
void sendAnsweredOnMain(XmlElement iq, QorCompletion completion) {
  contacts::xmpp().chatConnectionManager().sendIQ(
      std::move(iq), [completion = std::move(completion)](bool ok, std::optional<QorError> error, ResultDict reply) mutable {
        contacts::completeOnMain(std::move(completion), ok, std::move(error), std::move(reply));
      });
}

IQManager& iqs() { return *contacts::xmpp().iqManager(); }

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
  return "[" + out + "]";
}

std::string newGroupId() {
  std::string id = QorUtils::randomString(GroupManager::kGroupIdLength);
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id;
}

}  // namespace

// ---------------------------------------------------------------- create

void GroupManager::createGroup(const std::string& groupName, const std::vector<std::string>& participantJidList,
                               const std::string& groupImageFileUrl, QorCompletion completionHandler) {
  qorPrint("createGroup " + groupName + " " + joined(participantJidList) + " " + groupImageFileUrl);
  if (groupName.empty())
    return contacts::failNow(completionHandler, QorError::unexpected(Err::groupNameEmpty, ErrorCode::DATA_NOT_AVAILABLE));
  if (participantJidList.empty())
    return contacts::failNow(completionHandler,
                             QorError::unexpected(Err::participantsListEmpty, ErrorCode::DATA_NOT_AVAILABLE));
  if (participantJidList.size() == 1)
    return contacts::failNow(completionHandler,
                             QorError::unexpected(Err::minimumTwoParticipants, ErrorCode::SELECT_ATLEAST_TWO_MEMBERS));
  if (offline(completionHandler) || streamNotReady(completionHandler)) return;
  const std::string groupId = newGroupId();
  if (groupImageFileUrl.empty())
    return sendCreateGroup(groupId, groupName, participantJidList, "", std::move(completionHandler));
  contacts::uploadImageThen(groupImageFileUrl, false, std::move(completionHandler),
                            [this, groupId, groupName, participantJidList](const std::string& token, const std::string&,
                                                                           QorCompletion completion) {
                              sendCreateGroup(groupId, groupName, participantJidList, token, std::move(completion));
                            });
}

void GroupManager::sendCreateGroup(const std::string& groupId, const std::string& groupName,
                                   const std::vector<std::string>& participantJidList, const std::string& image,
                                   QorCompletion completionHandler) {
  qorPrint("forCreateGroup " + groupName + " " + joined(participantJidList) + " " + image);
  contacts::xmpp().chatConnectionManager().sendIQ(
      iqs().createGroupIQ(groupName, participantJidList, image, groupId),
      [this, groupId, completion = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                 ResultDict reply) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        platform::DispatchQueue::main().asyncAfter(kProfileFetchDelay, [this, groupId,
                                                                        completion = std::move(completion)]() mutable {
          const std::string groupJid = QorUtils::getGroupJid(groupId);
          try {
            getGroupProfile(groupJid, true, false, completion);
          } catch (const QorError& error) {
            // The completion is still owed an answer.
            contacts::failNow(completion, error);
          }
        });
      });
}

// ---------------------------------------------------------------- members

void GroupManager::addParticipantToGroup(const std::string& groupId, const std::vector<std::string>& newUserJidList,
                                         QorCompletion completionHandler) {
  if (invalidGroupJid(groupId, completionHandler) || streamNotReady(completionHandler)) return;
  if (newUserJidList.empty())
    return contacts::failNow(completionHandler, QorError::groupMembersValidationMessage(
                                                    Err::groupMembersValidationMessage,
                                                    ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID));
  const auto group = roster().getContactDetails(groupId, false);
  if (!group) return contacts::failNow(completionHandler, dataNotAvailable());
  sendAnsweredOnMain(iqs().addParticipantsIQ(group->nickName, groupId, newUserJidList), std::move(completionHandler));
}

void GroupManager::removeParticipantFromGroup(const std::string& groupId, const std::string& removeGroupMemberJid,
                                              QorCompletion completionHandler) {
  if (invalidGroupJid(groupId, completionHandler)) return;
  if (removeGroupMemberJid.empty())
    return contacts::failNow(completionHandler, QorError::groupMembersValidationMessage(
                                                    Err::groupMembersValidationMessage,
                                                    ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID));
  if (offline(completionHandler) || streamNotReady(completionHandler)) return;
  sendAnsweredOnMain(iqs().removeParticipantIQ(groupId, removeGroupMemberJid), std::move(completionHandler));
}

// ---------------------------------------------------------------- name and image

void GroupManager::sendGroupProfileUpdate(const std::string& groupJid, const std::string& name,
                                          const std::string& image, const std::string& thumbImage,
                                          QorCompletion completionHandler) {
  ProfileDetails profile(groupJid);
  profile.nickName = name;
  profile.image = image;
  profile.thumbImage = thumbImage;
  sendAnsweredOnMain(iqs().updateGroupProfileIQ(profile), std::move(completionHandler));
}

void GroupManager::removeGroupProfileImage(const std::string& groupJid, QorCompletion completionHandler) {
  qorPrint(" removeGroupProfile GroupJid => " + groupJid);
  if (invalidGroupJid(groupJid, completionHandler) || streamNotReady(completionHandler)) return;
  const auto group = roster().getContact(groupJid);
  if (!group) return contacts::failNow(completionHandler, dataNotAvailable());
  sendGroupProfileUpdate(groupJid, group->nickName, "", "", std::move(completionHandler));
}

void GroupManager::updateGroupProfileImage(const std::string& groupJid, const std::string& groupProfileImageUrl,
                                           QorCompletion completionHandler) {
  if (invalidGroupJid(groupJid, completionHandler) || streamNotReady(completionHandler)) return;
  auto sendWith = [this, groupJid](const std::string& image, const std::string& thumb, QorCompletion completion) {
    const auto group = roster().getContact(groupJid);
    if (!group) return contacts::failNow(completion, dataNotAvailable());
    sendGroupProfileUpdate(groupJid, group->nickName, image, thumb, std::move(completion));
  };
  if (groupProfileImageUrl.empty()) return sendWith("", "", std::move(completionHandler));
  contacts::uploadImageThen(groupProfileImageUrl, true, std::move(completionHandler), sendWith);
}

void GroupManager::updateGroupName(const std::string& groupJid, const std::string& groupName,
                                   QorCompletion completionHandler) {
  if (invalidGroupJid(groupJid, completionHandler) || offline(completionHandler) ||
      streamNotReady(completionHandler))
    return;
  if (groupName.empty()) return contacts::failNow(completionHandler, dataNotAvailable());
  const auto group = roster().getContact(groupJid);
  if (!group) return contacts::failNow(completionHandler, dataNotAvailable());
  sendGroupProfileUpdate(groupJid, groupName, group->image, group->thumbImage, std::move(completionHandler));
}

// ---------------------------------------------------------------- admins, leaving, deleting

void GroupManager::makeAdmin(const std::string& groupJid, const std::string& userJid, QorCompletion completionHandler) {
  if (invalidGroupJid(groupJid, completionHandler) || invalidJid(userJid, completionHandler) ||
      offline(completionHandler) || streamNotReady(completionHandler))
    return;
  qorPrint(std::string(TAG) + " makeAdmin userJid " + userJid + " groupJid " + groupJid);
  const auto member = members().getGroupMember(userJid, groupJid);
  const bool iAmAdmin = members().isAdmin(QorDefaults::myJid(), groupJid);
  const bool alreadyAdmin = members().isAdmin(userJid, groupJid);
  if (!member) return contacts::failNow(completionHandler, membership(Err::notMemberOfTheGroup));
  if (!iAmAdmin) return contacts::failNow(completionHandler, membership(Err::onlyAdminPerformAction));
  if (alreadyAdmin) return contacts::failNow(completionHandler, membership(Err::alreadyAdminMessage));
  sendAnsweredOnMain(iqs().makeAdminIQ(groupJid, userJid), std::move(completionHandler));
}

void GroupManager::deleteGroup(const std::string& groupJid, QorCompletion completionHandler) {
  if (invalidGroupJid(groupJid, completionHandler) || offline(completionHandler) ||
      streamNotReady(completionHandler))
    return;
  const std::string myJid = QorDefaults::myJid();
  if (invalidJid(myJid, completionHandler)) return;
  if (!members().getGroupMemberDetails(myJid, groupJid).empty())
    return contacts::failNow(completionHandler, membership(Err::leaveThenDelete));
  sendAnsweredOnMain(iqs().deleteGroupIQ(groupJid, myJid), std::move(completionHandler));
}

void GroupManager::leaveFromGroup(const std::string& groupJid, const std::string& userJid,
                                  QorCompletion completionHandler) {
  if (invalidGroupJid(groupJid, completionHandler) || offline(completionHandler) ||
      streamNotReady(completionHandler) || invalidJid(userJid, completionHandler))
    return;
  const auto rows = members().getGroupMemberDetails(userJid, groupJid);
  const bool isAdmin = members().isAdmin(userJid, groupJid);
  qorPrint(std::string(TAG) + " leaveFromGroup checkGroupUser " + std::to_string(rows.size()) + " checkAdminUser " +
           (isAdmin ? "true" : "false"));
  if (rows.empty()) return contacts::failNow(completionHandler, membership(Err::notMemberOfTheGroup));
  sendAnsweredOnMain(iqs().exitGroupIQ(groupJid, userJid,
                                       isAdmin ? QorConstants::admin_exit_group : QorConstants::user_exit_group),
                     std::move(completionHandler));
}

}  // namespace quorvane
