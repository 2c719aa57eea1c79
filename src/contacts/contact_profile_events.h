// ContactProfileEvents: the XMPP layer's view of ContactManager::shared(). It fills the profile
// protocol of the XMPP layer, is owned by the manager and held weakly by the connection manager.
//
// What each event does (events arrive on the queue the XMPP layer handles the stanza on; every
// host call is queued on the main queue and made only while the host's delegate is set, so host
// calls keep the order the events came in):
//   userCameOnline, userWentOffline, userProfileFetched, usersProfilesFetched,
//   usersIBlockedListFetched, usersBlockedMeListFetched, hideUserLastSeen, getUserLastSeen
//       forwarded as they are
//   blockedThisUser, unblockedThisUser
//       on the main queue: unarchive the chat, set or clear isBlocked, tell the host
//   userBlockedMe, userUnBlockedMe
//       set or clear isBlockedMe of a stored contact; tell the host also when none is stored
//   userUpdatedTheirProfile
//       store the profile under its stored type (unknown for a JID without a row: an unasked
//       profile never makes anyone a friend; the stored admin-block flag stays), read it back,
//       unarchive, tell the host the profile read back; nothing when it cannot be read back. A
//       profile of the user's own becomes the own profile (when it has a mobile number), never a
//       roster row, and the host gets the own profile.
//   userDeletedTheirAccount
//       mark the stored contact deleted; tell the host only when one was marked
//   userRegisterUpdate
//       mark a stored contact unknown and for a profile fetch, fetch the profile (not again while
//       a fetch for the JID is in flight), start a contact sync run when contact sync is on
// Unarchiving: only when archiving is off (QorDefaults::isArchivedChatEnabled false), through
// ChatManager::updateChatsArchiveStatus(jid, false).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/contact_manager.h"
#include "xmpp/xmpp_delegates.h"

namespace quorvane {

class ContactProfileEvents final : public XMPPProfileDelegate,
                                   public std::enable_shared_from_this<ContactProfileEvents> {
 public:
  explicit ContactProfileEvents(ContactManager& manager) : manager_(manager) {}

  void userCameOnline(const std::string& for_) override;
  void userWentOffline(const std::string& for_) override;
  void userProfileFetched(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) override;
  void usersProfilesFetched() override;
  void blockedThisUser(const std::string& jid) override;
  void unblockedThisUser(const std::string& jid) override;
  void userUpdatedTheirProfile(const std::string& for_, std::shared_ptr<ProfileDetails> profileDetails) override;
  void userBlockedMe(const std::string& jid) override;
  void userUnBlockedMe(const std::string& jid) override;
  void usersIBlockedListFetched(const std::vector<std::string>& jidList) override;
  void usersBlockedMeListFetched(const std::vector<std::string>& jidList) override;
  void hideUserLastSeen() override;
  void getUserLastSeen() override;
  void userDeletedTheirAccount(const std::string& jid) override;
  void userRegisterUpdate(const std::string& jid) override;

  // Queues the call on the main queue; it runs only while this object lives and the host's
  // delegate is set (read when the call runs).
  void tellHost(std::function<void(ProfileEventsDelegate&)> call);
  // On the main queue already: calls the host's delegate now when it is set.
  void tellHostNow(const std::function<void(ProfileEventsDelegate&)>& call);

 private:
  void blockedChanged(const std::string& jid, bool blocked);
  void blockedMeChanged(const std::string& jid, bool blockedMe);

  ContactManager& manager_;
};

}  // namespace quorvane
