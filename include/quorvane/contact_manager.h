// ContactManager: the host's entry to everything about other users: the friends list (the XMPP
// roster), user profiles (vCards), placeholders for senders not known yet, blocking, the user's
// own profile, and the profile events of the server (ProfileEventsDelegate).
//
// It owns no data: rows live in the roster store, the own profile in the settings, and requests
// go out over the XMPP stream and the REST client. Code: src/contacts/ (contact_manager.cpp,
// contact_blocking.cpp, contact_account.cpp, contact_profile_events.cpp).
//
// Completions (QorCompletion: success, error, dictionary) are called exactly once:
// - answers from the store alone, and every check that fails before a request is sent, at once
//   on the caller's thread;
// - answers that follow a server request on the main queue.
// On failure the dictionary's "message" is the error's text. "data" holds
// std::shared_ptr<ProfileDetails> (one profile), std::vector<std::shared_ptr<ProfileDetails>>
// (lists of profiles) or std::vector<std::string> (lists of JIDs), as each operation says.
//
// Checks before a request, in this order, each answering at once:
//   contact sync off                 unexpected "Contact Syncing has not enabled" 1009
//                                    (getRegisteredUsers only)
//   invalid JID                      invalid_jid "Invalid Jid" 799 (thrown by getUserProfile)
//   device offline                   xmpp_connection_not_available "Internet Not Available" 800
//   stream not connected and authenticated: the same 800 answer
// A failed IQ answer is handed on unchanged (its error and dictionary); nothing is stored then.
//
// Threads: every operation may be called from any thread. The profile delegate is held strongly
// and guarded; its operations are called on the main queue only, with no lock held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/account_records.h"
#include "quorvane/message_enums.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"

namespace quorvane {

class ContactProfileEvents;

// The host's receiver of profile events. Every call comes on the main queue, and only while the
// delegate is set on ContactManager::shared(); an unset delegate drops the event.
class ProfileEventsDelegate {
 public:
  virtual ~ProfileEventsDelegate() = default;
  // A friend's presence: available (any type but "unavailable") or unavailable.
  virtual void userCameOnline(const std::string& for_) = 0;
  virtual void userWentOffline(const std::string& for_) = 0;
  // A requested profile arrived (after the request's completion); null when none could be read.
  virtual void userProfileFetched(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) = 0;
  // Never called by the library.
  virtual void myProfileUpdated() = 0;
  // The friends list arrived (after getRegisteredUsers' completion).
  virtual void usersProfilesFetched() = 0;
  // A block or unblock of this account took effect (before the command's completion).
  virtual void blockedThisUser(const std::string& jid) = 0;
  virtual void unblockedThisUser(const std::string& jid) = 0;
  // The block lists arrived. "Users who blocked me" comes twice: before and after the
  // completion of getUsersWhoBlockedMe.
  virtual void usersIBlockedListFetched(const std::vector<std::string>& jidList) = 0;
  virtual void usersBlockedMeListFetched(const std::vector<std::string>& jidList) = 0;
  // A profile nobody asked for was stored; the profile as stored now.
  virtual void userUpdatedTheirProfile(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) = 0;
  virtual void userBlockedMe(const std::string& jid) = 0;
  virtual void userUnBlockedMe(const std::string& jid) = 0;
  virtual void hideUserLastSeen() = 0;
  virtual void getUserLastSeen() = 0;
  // A stored contact deleted the account; the contact as now stored ("Deleted User").
  virtual void userDeletedTheirProfile(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) = 0;
};

class ContactManager {
 public:
  static constexpr const char* TAG = "ContactManager";

  // The shared instance, made on first use (once, thread-safe); it registers itself with the
  // XMPP layer for profile events and lives for the process.
  static ContactManager& shared();

  ContactManager(const ContactManager&) = delete;
  ContactManager& operator=(const ContactManager&) = delete;

  std::shared_ptr<ProfileEventsDelegate> profileDelegate() const;
  void setProfileDelegate(std::shared_ptr<ProfileEventsDelegate> delegate);

  // ---- own profile (caller's thread; never fail) ----

  // A new record of the user's own profile from the settings: JID "myJid", name and nick name
  // "my_name", image "my_image_url", e-mail, status and mobile number; every other field at its
  // default.
  static std::shared_ptr<ProfileDetails> getMyProfileDetails();
  // Stores a profile of the user's own into the settings: the name (or the nick name when the
  // name is empty), the image (as token and URL), mobile number, e-mail and status. Never the
  // JID, "myNickName", the thumbnail or a flag.
  static void saveMyProfile(const ProfileDetails& profile);

  // ---- friends and profiles ----

  // The friends list. From the store (fromServer false): the live one-to-one contacts, at once.
  // From the server: the roster, stored as friends (live; unknown when the host reports the
  // address book's authorization as denied), then usersProfilesFetched() on the delegate.
  // "data": std::vector<std::shared_ptr<ProfileDetails>>.
  void getRegisteredUsers(bool fromServer, QorCompletion completionHandler);
  // One user's profile. Throws invalid_jid "Invalid Jid" 799 for an invalid JID (the completion
  // is then not called); nothing else is thrown. From the store: the own profile for the own
  // JID, else the stored contact or data_not_available "Data not available" 807. From the
  // server: refused with unexpected 1000 when either side blocked the other (nothing sent); the
  // answer is stored as the own profile (own JID with a mobile number), marks the contact deleted
  // (no mobile number) or is stored as live (saveAsFriend) or unknown, keeping the stored
  // admin-block flag. "data": std::shared_ptr<ProfileDetails>.
  void getUserProfile(const std::string& for_, bool fetchFromServer, bool saveAsFriend,
                      QorCompletion completionHandler);
  // The own profile for the own JID, else the stored contact; null when none.
  std::shared_ptr<ProfileDetails> getUserProfileDetails(const std::string& for_);
  // A contact for a sender or caller that may not be stored yet. Null for an invalid JID or a
  // group JID. A stored contact is returned untouched. Otherwise a placeholder (name and nick
  // name the given name, or the user id when it is empty; with contact sync on, nick name and
  // mobile number the user id) is stored as unknown, its profile fetch is started, and the
  // placeholder is returned at once.
  std::shared_ptr<ProfileDetails> saveTempContact(const std::string& userId, const std::string& name);
  // Stores the profile under the type the stored contact has (unknown when none), marked for a
  // profile fetch. `saveAs` is not used: the stored type decides. A profile without a valid JID
  // is ignored.
  void saveUser(const ProfileDetails& profileDetails, ContactType saveAs);
  // Live and unknown contacts not blocked by the administrator.
  std::vector<std::shared_ptr<ProfileDetails>> getAllUsers();
  // Local one-to-one contacts.
  std::vector<std::shared_ptr<ProfileDetails>> getNonChatUsers();
  // Whether any contact is stored.
  bool isContactsSaved();
  // Fetches every profile marked as needing it (groups through the groups facade), without
  // waiting for the answers. The library runs it after each login and after a restore.
  static void fetchProfilesNeedingSync();

  // ---- blocking ----

  // Blocks or unblocks the user; never throws. On success the stored contact's isBlocked
  // changes and blockedThisUser / unblockedThisUser reaches the delegate before the completion;
  // on failure nothing changes.
  void blockUser(const std::string& for_, QorCompletion completionHandler);
  void unblockUser(const std::string& for_, QorCompletion completionHandler);
  // The users this account blocked / who blocked this account. From the store at once; from the
  // server the answer is the authority: the flag is cleared on every stored contact and set on
  // the listed ones. Users this account blocked with no stored contact get a placeholder and a
  // profile request. "data": std::vector<std::shared_ptr<ProfileDetails>>.
  void getUsersIBlocked(bool fetchFromServer, QorCompletion completionHandler);
  void getUsersWhoBlockedMe(bool fetchFromServer, QorCompletion completionHandler);
  // From the store: (JIDs of the users who blocked me, JIDs of the users I blocked).
  std::pair<std::vector<std::string>, std::vector<std::string>> getBlockedUsers();

  // ---- the own account ----
  //
  // Profile updates need the device online and the stream connected and authenticated (else 800
  // at once, nothing uploaded or sent). A local image (a regular file) is uploaded first; the
  // profile is then published as the user's vCard. The image published is stored as the image
  // token before the vCard is built (the vCard carries it); once the server confirms, "my_name",
  // "my_image_url", "my_image_token", "my_mobile_number", "my_status" and "my_email" take the
  // published profile (never "myNickName", the thumbnail or the JID) and the completion gets
  // {"message": "Profile Update Success", "data": QorProfile} on the main queue. A refused vCard
  // is handed on unchanged and puts the image token back. A failed upload is handed on unchanged
  // (the image token stays); an upload answer without its tokens completes with
  // data_not_available "Data not available" 807.

  // The own profile from the settings, read afresh ("my_image_url" as image, thumbImage "").
  static QorProfile getMyProfile();
  // An image equal to the stored token is published as it is; a text that names no file is taken
  // as a token already on the server; a file is uploaded and published with its two tokens.
  void updateMyProfile(const QorProfile& profile, QorCompletion completionHandler);
  // Uploads only a non-empty image with isFromLocal true: a missing file answers unexpected
  // "Invalid file URL" 799; published with the image token (no thumbnail).
  void updateMyProfile(const QorProfile& profile, bool isFromLocal, QorCompletion completionHandler);
  // The stored profile with a new local image (uploaded); "Invalid file URL" 799 when no file.
  void updateMyProfileImage(const std::string& image, QorCompletion completionHandler);
  // Deletes the image on the server first (800 when the device is offline; the stream is checked
  // when publishing), then publishes the stored profile with an empty image. A failed deletion is
  // handed on and nothing is published.
  void removeProfileImage(QorCompletion completionHandler);
  // Publishes the stored profile with only the status replaced; reports nothing.
  void updateProfileDetails(const std::string& status);

  // The REST operations below answer 800 at once when the device is offline (the stream plays no
  // part); the REST client's own checks answer through the same completion.

  // Deletes the account on the server; on success the library's data is reset (settings,
  // database, media folder) off the main queue, then on the main queue the logout delegate hears
  // didReceiveLogout() and the completion gets the server's answer unchanged. On failure nothing
  // local changes.
  void deleteMyAccountRequest(const std::string& reason, const std::string& feedback,
                              QorCompletion completionHandler);
  // The contact-us message; the server's answer is handed on unchanged.
  void sendContactUsInfo(const std::string& title, const std::string& description, QorCompletion completionHandler);
  // One page of the server's user directory, filtered by the search text and the metadata. Each
  // user as a ProfileDetails (nothing is stored): mobile number, nick name and e-mail deciphered
  // (an empty nick name becomes the user id), blocking flags from the store. The completion gets
  // {"message": "Data fetched from server successfully", "pageNo", "pageSize" (int), "searchTerm",
  // "totalPages" and "totalRecords" (std::int64_t, only when the server sent them), "data":
  // std::vector<std::shared_ptr<ProfileDetails>>} on the main queue. A newer call supersedes one
  // in flight, which then never completes.
  void getUsersList(int pageNo, int pageSize, const std::string& search, const std::optional<MetaDataUserList>& metaData,
                    QorCompletion completionHandler);

 private:
  ContactManager();
  friend class ContactProfileEvents;
  friend class ContactSyncManager;

  // The server's card of each valid JID, stored as a friend (live) when it arrives; nothing is
  // sent while the device is offline. What getUserProfile(jid, true, true, ...) does for one JID,
  // with one look at the network for all of them; the answers go nowhere else.
  void fetchProfilesAsFriends(const std::vector<std::string>& jids);
  // getUserProfile's server fetch, once the device is known to be online.
  void requestProfile(const std::string& jid, bool saveAsFriend, QorCompletion completionHandler);

  void getBlockList(bool blockedMe, bool fetchFromServer, QorCompletion completionHandler);
  void sendBlocking(bool block, const std::string& jid, QorCompletion completionHandler);
  void uploadThenPublish(QorProfile profile, const std::string& file, bool withThumbnail,
                         QorCompletion completionHandler);
  void profileUpdateCallToXMPPServer(const QorProfile& profile, QorCompletion completionHandler);
  // The register-update profile fetches in flight, one per JID.
  bool beginRegisterFetch(const std::string& jid);
  void endRegisterFetch(const std::string& jid);

  std::shared_ptr<ContactProfileEvents> events_;  // the XMPP layer holds it weakly
  mutable std::mutex mutex_;                       // guards the members below
  std::shared_ptr<ProfileEventsDelegate> profileDelegate_;
  std::vector<std::string> registerFetches_;
};

}  // namespace quorvane
