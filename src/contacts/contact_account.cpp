// ContactManager: the user's own account. Profile updates (upload of a new image, then the vCard),
// the image removal, account deletion, the contact-us message and the server's user directory.
#include <algorithm>
#include <filesystem>

#include "contacts/contact_profile_events.h"
#include "contacts/contact_rest_calls.h"
#include "contacts/contact_support.h"
#include "core/no_internet.h"
#include "platform/debug_print.h"
#include "quorvane/any_value.h"
#include "quorvane/contact_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"
#include "contacts/feature_hooks.h"

namespace quorvane {

namespace {

namespace Err = QorConstants::ErrorMessage;

// Online for a profile update: reachable and the stream connected and authenticated.
bool answeredOffline(const QorCompletion& completion, bool checkStream) {
  // A true answer means the completion has already been given the error, so the caller must return
  // at once. Callers that start with a REST call pass checkStream false, since that call needs the
  // network but not the XMPP stream.
  if (NetStatus::shared().isConnected() && (!checkStream || contacts::streamReady())) return false;
  contacts::failNow(completion, noInternetError());
  return true;
}

// Only a regular file counts as a local image (a folder does not).
bool isLocalFile(const std::string& path) {
  // The error_code overload answers false for a missing or unreadable path instead of throwing.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

QorError invalidFileUrl() { return QorError::unexpected(Err::invalidfileUrl, ErrorCode::INVALID_DATA); }

// The upload answer's "data" text under the key; none when missing or not a text.

}  // namespace

// The image here is the stored URL, not the token. After an accepted update both hold the same
// text, because profileUpdateCallToXMPPServer writes profile.image to each.
QorProfile ContactManager::getMyProfile() {
  QorProfile p(QorDefaults::myJid());
  p.name = QorDefaults::myName();
  p.nickName = QorDefaults::myNickName();
  p.image = QorDefaults::myImageUrl();
  p.mobileNumber = QorDefaults::myMobileNumber();
  p.status = QorDefaults::myStatus();
  p.email = QorDefaults::myEmail();
  p.thumbImage = "";
  return p;
}

// ---------------------------------------------------------------- profile updates

void ContactManager::updateMyProfile(const QorProfile& profile, QorCompletion completionHandler) {
  // The image text itself decides. The stored token means the picture is unchanged, and a text
  // that names no regular file (empty, a URL, another token) is published as it stands. Only a
  // local file goes through the upload first.
  if (answeredOffline(completionHandler, true)) return;
  if (profile.image == QorDefaults::myImageToken() || !isLocalFile(profile.image))
    return profileUpdateCallToXMPPServer(profile, std::move(completionHandler));
  uploadThenPublish(profile, profile.image, true, std::move(completionHandler));
}

// Here the caller says whether the image is local. A non-empty local path that is no regular file
// fails with invalidfileUrl, where the overload above would publish the text unchanged. The
// thumbnail is not asked for, so profile.thumbImage goes out as the caller filled it.
void ContactManager::updateMyProfile(const QorProfile& profile, bool isFromLocal, QorCompletion completionHandler) {
  if (answeredOffline(completionHandler, true)) return;
  if (profile.image.empty() || !isFromLocal) return profileUpdateCallToXMPPServer(profile, std::move(completionHandler));
  if (!isLocalFile(profile.image)) return contacts::failNow(completionHandler, invalidFileUrl());
  uploadThenPublish(profile, profile.image, false, std::move(completionHandler));
}

// Starts from the stored profile, so the new picture is published together with the name, status
// and other fields as they are on the device.
void ContactManager::updateMyProfileImage(const std::string& image, QorCompletion completionHandler) {
  if (answeredOffline(completionHandler, true)) return;
  if (!isLocalFile(image)) return contacts::failNow(completionHandler, invalidFileUrl());
  uploadThenPublish(getMyProfile(), image, false, std::move(completionHandler));
}

// Two steps: the REST call removes the image, then the profile is published with an empty one.
// Only the network is checked here; the stream is checked when the second step starts.
void ContactManager::removeProfileImage(QorCompletion completionHandler) {
  if (answeredOffline(completionHandler, false)) return;
  std::weak_ptr<ContactProfileEvents> alive = events_;
  contacts::restCalls().removeProfileImage(
      [this, alive, completion = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                ResultDict answer) mutable {
        if (!ok) {
          if (completion) completion(false, std::move(error), std::move(answer));
          return;
        }
        // The weak pointer to events_ stands for the manager's lifetime. Once it has expired,
        // `this` is not touched and the chain ends without a completion.
        if (!alive.lock()) return;
        QorProfile profile = getMyProfile();
        // The empty text also becomes the stored token and URL when the server accepts the card.
        profile.image = "";
        profileUpdateCallToXMPPServer(profile, std::move(completion));
      });
}

// Publishes the whole stored profile with just the status replaced. The result is ignored, so a
// caller that needs to know the outcome should use updateMyProfile.
void ContactManager::updateProfileDetails(const std::string& status) {
  QorProfile profile = getMyProfile();
  profile.status = status;
  updateMyProfile(profile, [](bool, std::optional<QorError>, ResultDict) {});
}

// The completion travels through the upload: it is moved into uploadImageThen and handed back to
// the continuation, which passes it on to the publishing step. The profile is held by value
// because the caller's object may be gone by the time the upload ends.
void ContactManager::uploadThenPublish(QorProfile profile, const std::string& file, bool withThumbnail,
                                       QorCompletion completionHandler) {
  std::weak_ptr<ContactProfileEvents> alive = events_;
  // A failed upload leaves the stored image token as it was.
  contacts::uploadImageThen(file, withThumbnail, std::move(completionHandler),
                            [this, alive, profile = std::move(profile), withThumbnail](
                                const std::string& token, const std::string& thumbnail, QorCompletion completion) mutable {
                              if (!alive.lock()) return;
                              // The token replaces the local path, which would mean nothing to the
                              // server or to other devices.
                              profile.image = token;
                              // Without a requested thumbnail the profile keeps the one it came
                              // with, which is empty when it was built by getMyProfile.
                              if (withThumbnail) profile.thumbImage = thumbnail;
                              profileUpdateCallToXMPPServer(profile, std::move(completion));
                            });
}

// The last step of each profile update. The stream is tested again because an upload or a REST
// call may have run since the caller's own check.
void ContactManager::profileUpdateCallToXMPPServer(const QorProfile& profile, QorCompletion completionHandler) {
  ResultDict result;
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  // The vCard carries the stored image token: the image published is stored first (and put back
  // when the server refuses the card).
  const std::string previousToken = QorDefaults::myImageToken();
  QorDefaults::setMyImageToken(profile.image);
  std::weak_ptr<ContactProfileEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  xmpp.chatConnectionManager().sendIQ(
      xmpp.iqManager()->updateProfileIQ(profile),
      [alive, profile, previousToken, completion = std::move(completionHandler)](
          bool ok, std::optional<QorError> error, ResultDict reply) mutable {
        if (!ok) {
          // Put back only while the stored token is still this update's own. With A stored, update
          // B sets B and a later update C sets C; if B is then refused, the token is C, not B, and
          // stays.
          if (QorDefaults::myImageToken() == profile.image) QorDefaults::setMyImageToken(previousToken);
          return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        }
        // The other own-profile values are written only after the server has accepted the card, so
        // a refusal leaves them as they were. With the manager gone they are not written, but the
        // completion still runs.
        if (alive.lock()) {
          QorDefaults::setMyName(profile.name);
          QorDefaults::setMyImageUrl(profile.image);
          QorDefaults::setMyImageToken(profile.image);
          QorDefaults::setMyMobileNumber(profile.mobileNumber);
          QorDefaults::setMyStatus(profile.status);
          QorDefaults::setMyEmail(profile.email);
        }
        ResultDict done;
        // The host gets the profile that was sent, including the uploaded image token, rather than
        // the server's reply.
        done.setMessage(QorConstants::SuccessMessage::profileUpdateSuccess).setData(profile);
        contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(done));
      });
}

// ---------------------------------------------------------------- account, feedback, directory

void ContactManager::deleteMyAccountRequest(const std::string& reason, const std::string& feedback,
                                            QorCompletion completionHandler) {
  // The server goes first: the local session is reset only after it has accepted the deletion, so
  // a refused request leaves the user logged in with all data in place.
  if (answeredOffline(completionHandler, false)) return;
  contacts::restCalls().deleteMyAccount(
      reason, feedback,
      [completion = std::move(completionHandler)](bool ok, std::optional<QorError> error, ResultDict answer) mutable {
        if (!ok) {
          if (completion) completion(false, std::move(error), std::move(answer));
          return;
        }
        // The reset deletes the media folder: off the main queue. The host hears of the logout
        // before the completion.
        executeInBackground([completion = std::move(completion), error = std::move(error),
                             answer = std::move(answer)]() mutable {
          featurehooks::resetSession();
          // Nested inside the background task so that the logout is announced only when the reset
          // has finished.
          executeOnMainThread([completion = std::move(completion), error = std::move(error),
                               answer = std::move(answer)]() mutable {
            featurehooks::announceLogout();
            if (completion) completion(true, std::move(error), std::move(answer));
          });
        });
      });
}

void ContactManager::sendContactUsInfo(const std::string& title, const std::string& description,
                                       QorCompletion completionHandler) {
  if (answeredOffline(completionHandler, false)) return;
  contacts::restCalls().sendContactUsInfo(title, description, std::move(completionHandler));
}

void ContactManager::getUsersList(int pageNo, int pageSize, const std::string& search,
                                  const std::optional<MetaDataUserList>& metaData, QorCompletion completionHandler) {
  // Fetches one page of the directory by REST, turns its rows into profiles, marks them with the
  // block flags known on the device and answers on the main thread. None of the rows is written to
  // the contact store here.
  if (answeredOffline(completionHandler, false)) return;
  contacts::restCalls().getUsersList(
      pageNo, pageSize, search, metaData,
      [this, pageNo, pageSize, search, completion = std::move(completionHandler)](
          bool ok, std::optional<QorError> error, ResultDict answer) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(answer));
        const auto* users = answer.get<std::vector<UserData>>("users");
        // A missing list is an error, while an empty one is a success with no profiles, as for a
        // search without matches.
        if (!users) return contacts::completeDataNotAvailable(std::move(completion));
        // Read once for the page. Mobile number, nickname and email of each row are decrypted with
        // that row's own user id and this IV; image and status are taken as they come.
        const std::string iv = QorDefaults::profileIV();
        contacts::Profiles profiles;
        profiles.reserve(users->size());
        for (const auto& user : *users) {
          std::string jid;
          try {
            jid = QorUtils::getJid(user.userId);
          } catch (const std::exception&) {
            // A user id that gives no JID drops its row instead of failing the page, so a page may
            // be shorter than the server's: 20 rows with one bad id give 19 profiles.
            continue;
          }
          auto p = std::make_shared<ProfileDetails>(jid);
          p->image = user.image;
          p->thumbImage = user.thumbImage;
          p->status = user.status;
          p->mobileNumber = QorEncryption::encryptDecryptData(user.userId, user.mobileNumber, false, iv);
          p->nickName = QorEncryption::encryptDecryptData(user.userId, user.nickName, false, iv);
          p->email = QorEncryption::encryptDecryptData(user.userId, user.email, false, iv);
          p->isBlockedByAdmin = user.isAdminBlocked;
          // Tested after decryption, so an empty result also falls back to the user id and the
          // host has something to show.
          if (p->nickName.empty()) p->nickName = user.userId;
          profiles.push_back(std::move(p));
        }
        const auto [blockedMe, blocked] = getBlockedUsers();
        const auto listed = [](const std::vector<std::string>& jids, const std::string& jid) {
          return std::find(jids.begin(), jids.end(), jid) != jids.end();
        };
        for (auto& p : profiles) {
          p->isBlockedMe = listed(blockedMe, *p->jid);
          p->isBlocked = listed(blocked, *p->jid);
        }
        ResultDict result;
        result.setMessage(QorConstants::SuccessMessage::usersListFetched);
        // The request's own values are echoed, so a host with several searches under way can tell
        // which one this answers.
        result.set("pageNo", pageNo).set("pageSize", pageSize).set("searchTerm", search);
        // The totals are set only when the answer holds them as 64-bit integers; otherwise the
        // keys are absent, and the host must allow for that.
        if (const auto* n = answer.get<std::int64_t>("totalPages")) result.set("totalPages", *n);
        if (const auto* n = answer.get<std::int64_t>("totalRecords")) result.set("totalRecords", *n);
        result.setData(std::move(profiles));
        contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(result));
      });
}

}  // namespace quorvane
