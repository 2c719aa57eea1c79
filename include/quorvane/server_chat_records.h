// Records of the REST server's chat lists: "chat/recent" items (ChatList) and "chat/history"
// items (HistoryChatMessage), with their contact and media parts. Every key of a server object is
// converted from snake case before it is matched ("message_id" fills messageID); reading is
// strict: a required key missing or null, or any value of the wrong type, fails the element.
// A page is read element by element and a failing element is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json_coding.h"
#include "quorvane/message_body.h"
#include "quorvane/message_enums.h"

namespace quorvane {

struct ChatContact {
  std::optional<std::string> contactResolvedKey;
  std::optional<std::string> mid;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> phoneNumber;

  // Never fails: absent texts become empty, active_status is one empty text.
  ContactModel toContactModel() const;
};

// Every field is required.
struct ChatMedia {
  std::int64_t androidHeight = 0;
  std::int64_t androidWidth = 0;
  std::string audioType;
  std::string caption;
  std::int64_t duration = 0;
  std::string fileKey;
  std::string fileName;
  std::int64_t fileSize = 0;
  std::string fileURL;  // key "fileUrl"
  std::int64_t isDownloaded = 0;
  std::int64_t isUploading = 0;
  std::string localPath;
  std::string msgID;  // key "msgId"
  std::int64_t originalHeight = 0;
  std::int64_t originalWidth = 0;
  std::string thumbImage;
  std::int64_t webHeight = 0;
  std::int64_t webWidth = 0;

  // file_type "", the three states 0; a duration or size outside 32 bits is saturated to the
  // nearest 32-bit value.
  Media toMedia() const;
};

struct ChatList {
  std::optional<std::int64_t> adminBlocked;
  std::optional<std::int64_t> archiveStatus;
  std::optional<std::string> chatType;
  std::optional<ChatContact> contact;
  std::optional<DeliveryStatus> deliveryStatus;
  std::optional<std::int64_t> epochTimestamp;
  std::optional<std::int64_t> messageTime;
  std::optional<std::string> fromUser;
  std::optional<std::string> fromUserImage;
  std::optional<std::string> fromUserName;
  std::optional<std::string> fromUserThumbImage;
  std::optional<std::string> jid;
  std::optional<Location> location;
  std::optional<ChatMedia> media;
  std::optional<std::string> message;
  std::string messageID;  // key "messageId"
  std::string messageType;
  std::string participant;
  std::string participantImage;
  std::string participantName;
  std::string participantThumbImage;
  std::optional<std::int64_t> recallStatus;
  std::string sentTime;
  std::string toUser;
  std::string toUserImage;
  std::string toUserName;
  std::optional<std::string> toUserThumbImage;
  std::optional<std::int64_t> unread;
  std::optional<std::vector<std::string>> mentionedUsersIds;
};

struct Delivered {
  std::string userid;
  std::string username;
  std::string image;
  std::string thumbImage;
  std::string timestamp;
  std::int64_t epochTimestamp = 0;
};

struct DeliveryAndReadInfo {
  std::vector<Delivered> delivered;
  std::vector<Delivered> read;
};

struct HistoryChatMessage {
  std::optional<std::string> fromUser;
  std::optional<std::string> fromUserName;
  std::optional<std::string> fromUserImage;
  std::optional<std::string> fromUserThumbImage;
  std::optional<std::string> toUser;
  std::optional<std::string> toUserName;
  std::optional<std::string> toUserImage;
  std::optional<std::string> toUserThumbImage;
  std::optional<std::string> messageType;
  std::optional<std::string> messageId;
  std::optional<std::string> message;
  std::optional<std::string> replyTo;
  std::optional<std::int64_t> recallStatus;
  std::optional<std::int64_t> starredStatus;
  std::optional<std::int64_t> deletedStatus;
  std::optional<DeliveryStatus> deliveryStatus;
  std::optional<std::string> sentTime;
  std::optional<std::string> fileID;  // only the key "fileID" fills it
  std::optional<std::string> mimeType;
  std::vector<DeliveryAndReadInfo> deliveryAndReadInfo;  // required
  std::optional<MessageNotificationStatus> messageNotification;
  std::optional<ChatMedia> media;
  std::optional<Location> location;
  std::optional<ChatContact> contact;
  std::optional<std::int64_t> epochTimestamp;
  std::optional<std::vector<std::string>> mentionedUsersIds;
  std::optional<std::string> jid;
};

// A value whose reading never fails: a value that does not read is kept as absent. Written as
// {"wrappedValue": v}, or {} when absent. JSON coding offered for std::int64_t, double, bool and
// std::string.
template <class T>
struct NilOnFail {
  NilOnFail() = default;
  explicit NilOnFail(std::optional<T> v) : wrappedValue_(std::move(v)) {}
  const std::optional<T>& wrappedValue() const { return wrappedValue_; }

 private:
  std::optional<T> wrappedValue_;
};

// The records of one page answer: the array under "data" then "chatList", read element by
// element; an element that fails is dropped. No array there gives an empty page.
std::vector<ChatList> decodeChatListPage(std::string_view answerJson);
std::vector<HistoryChatMessage> decodeHistoryPage(std::string_view answerJson);

}  // namespace quorvane
