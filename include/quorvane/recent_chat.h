// One conversation in the host's list of chats, with a digest of its last message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"

namespace quorvane {

// A plain value record that owns all its data, so a copy handed out in a list page stays as it was
// when the store changes later.
struct RecentChat {
  std::string jid;
  std::string nickName;
  std::string profileName;
  bool isGroup = false;
  bool isBroadCast = false;
  // Nothing here ties this to isGroup and isBroadCast; code that fills a record has to set all
  // three consistently.
  ChatType profileType = ChatType::singleChat;
  std::int64_t unreadMessageCount = 0;
  bool isChatArchived = false;
  bool isChatPinned = false;
  std::optional<std::string> profileImage;
  std::optional<std::string> profileThumbImage;
  std::string lastMessageId;
  // Empty means no status is known, which a default enum value could not express; lastMessageType
  // works the same way.
  std::optional<MessageStatus> lastMessageStatus;
  std::string lastMessageContent;
  double lastMessageTime = 0;
  std::optional<MessageType> lastMessageType;
  bool isLastMessageSentByMe = false;
  bool isLastMessageRecalledByUser = false;
  bool isMuted = false;
  bool isBlocked = false;
  bool isBlockedMe = false;
  bool isSelected = false;
  bool isItSavedContact = false;
  bool isGroupInOfflineMode = false;
  bool isConversationUnRead = false;
  bool isBlockedByAdmin = false;
  bool isDeletedUser = false;
  bool isMentionedUser = false;
  std::vector<std::string> mentionedUsersIds;
};

}  // namespace quorvane
