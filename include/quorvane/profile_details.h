// The profile of a user or a group, and the user's own profile value.
#pragma once

#include <optional>
#include <string>

#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// Shared between holders (held as std::shared_ptr<ProfileDetails> by receipts and
// group members). Only jid, nick, itemId and affiliation can be absent.
struct ProfileDetails {
  explicit ProfileDetails(std::optional<std::string> jid) : jid(std::move(jid)) {}

  std::optional<std::string> jid;
  std::string name;
  std::string nickName;
  std::string image;
  std::string thumbImage;
  std::string imageLocalPath;
  std::string mobileNumber;
  std::string status;
  std::string email;
  std::string colorCode;
  bool imagePrivacyFlag = false;
  bool statusPrivacyFlag = false;
  bool lastSeenPrivacyFlag = false;
  bool mobileNUmberPrivacyFlag = false;  // the system's spelling, capital "U"
  bool isMuted = false;
  bool isBlocked = false;
  bool isBlockedMe = false;
  bool isGroupAdmin = false;
  ChatType profileChatType = ChatType::singleChat;
  bool isItSavedContact = false;
  double groupCreatedTime = 0;
  bool isGroupInOfflineMode = false;
  bool isSelected = false;
  std::optional<std::string> nick;
  std::optional<std::string> itemId;
  std::optional<std::string> affiliation;
  bool isSyncNeeded = true;
  bool isBlockedByAdmin = false;
  ContactType contactType = ContactType::local;
};

// The user's own profile as the host hands it in and gets it back.
struct QorProfile {
  explicit QorProfile(std::optional<std::string> jid) : jid(std::move(jid)) {}

  std::optional<std::string> jid;  // set at construction; the library never changes it
  std::string name;
  std::string nickName;
  std::string image;
  std::string mobileNumber;
  std::string status;
  std::string email;
  std::string thumbImage;
};

// An admin-block event.
struct AdminBlock {
  std::optional<std::string> blockedStatus;
  std::optional<std::string> blockedJid;
  std::optional<std::string> chatType;
};

}  // namespace quorvane
