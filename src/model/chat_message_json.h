// JSON tables of ChatMessage and its part records: every key required and always written,
// except the optional ones (left out when absent, never null; missing or null reads as absent).
#pragma once

#include "model/json_fields.h"
#include "quorvane/chat_message.h"

namespace quorvane::model {

template <>
struct Schema<MediaChatMessage> {
  using R = MediaChatMessage;
  static auto fields() {
    return std::make_tuple(
        field("messageId", &R::messageId), field("mediaFileName", &R::mediaFileName),
        field("mediaDuration", &R::mediaDuration), field("messageType", &R::messageType),
        field("mediaFileSize", &R::mediaFileSize), field("mediaFileType", &R::mediaFileType),
        field("mediaFileUrl", &R::mediaFileUrl), field("mediaLocalStoragePath", &R::mediaLocalStoragePath),
        field("mediaThumbImage", &R::mediaThumbImage), field("mediaCaptionText", &R::mediaCaptionText),
        field("mediaProgressStatus", &R::mediaProgressStatus), field("mediaUploadStatus", &R::mediaUploadStatus),
        field("mediaDownloadStatus", &R::mediaDownloadStatus), field("mediaFileKey", &R::mediaFileKey),
        field("audioType", &R::audioType));
  }
};

template <>
struct Schema<LocationChatMessage> {
  using R = LocationChatMessage;
  static auto fields() {
    return std::make_tuple(field("messageId", &R::messageId), field("latitude", &R::latitude),
                           field("longitude", &R::longitude), field("mapLocationUrl", &R::mapLocationUrl));
  }
};

template <>
struct Schema<ContactChatMessage> {
  using R = ContactChatMessage;
  static auto fields() {
    return std::make_tuple(field("messageId", &R::messageId), field("contactName", &R::contactName),
                           field("contactJid", &R::contactJid),
                           field("contactPhoneNumbers", &R::contactPhoneNumbers),
                           field("isChatUser", &R::isChatUser));
  }
};

template <>
struct Schema<ReplyParentChatMessage> {
  using R = ReplyParentChatMessage;
  static auto fields() {
    constexpr auto w = Write::whenSet;
    constexpr auto o = Read::optional;
    return std::make_tuple(
        field("messageId", &R::messageId), field("chatUserJid", &R::chatUserJid),
        field("messageChatType", &R::messageChatType), field("isMessageSentByMe", &R::isMessageSentByMe),
        field("messageSentTime", &R::messageSentTime), field("senderUserName", &R::senderUserName),
        field("senderNickName", &R::senderNickName), field("isMessageStarred", &R::isMessageStarred),
        field("isMessageDeleted", &R::isMessageDeleted), field("isMessageRecalled", &R::isMessageRecalled),
        field("messageTextContent", &R::messageTextContent),
        field("contactChatMessage", &R::contactChatMessage, w, o),
        field("locationChatMessage", &R::locationChatMessage, w, o),
        field("mediaChatMessage", &R::mediaChatMessage, w, o), field("isDeletedUser", &R::isDeletedUser, w, o));
  }
};

template <>
struct Schema<ChatMessage> {
  using R = ChatMessage;
  static auto fields() {
    constexpr auto w = Write::whenSet;
    constexpr auto o = Read::optional;
    return std::make_tuple(
        field("messageId", &R::messageId), field("messageTextContent", &R::messageTextContent),
        field("messageSentTime", &R::messageSentTime), field("senderUserName", &R::senderUserName),
        field("senderNickName", &R::senderNickName), field("senderUserJid", &R::senderUserJid),
        field("chatUserJid", &R::chatUserJid), field("messageType", &R::messageType),
        field("messageChatType", &R::messageChatType), field("messageStatus", &R::messageStatus),
        field("isMessageSentByMe", &R::isMessageSentByMe), field("isCarbonMessage", &R::isCarbonMessage),
        field("isMessageStarred", &R::isMessageStarred), field("isMessageDeleted", &R::isMessageDeleted),
        field("isMessageRecalled", &R::isMessageRecalled), field("isMessageTranslated", &R::isMessageTranslated),
        field("isSavedContact", &R::isSavedContact), field("isReplyMessage", &R::isReplyMessage),
        field("translatedMessageTextContent", &R::translatedMessageTextContent),
        field("contactChatMessage", &R::contactChatMessage, w, o),
        field("locationChatMessage", &R::locationChatMessage, w, o),
        field("mediaChatMessage", &R::mediaChatMessage, w, o),
        field("replyParentChatMessage", &R::replyParentChatMessage, w, o),
        field("audioTrackTime", &R::audioTrackTime, w, o),
        field("isRetryButtonDisabled", &R::isRetryButtonDisabled, w, o),
        field("isDeletedUser", &R::isDeletedUser, w, o), field("audioStatus", &R::audioStatus),
        field("mentionedUsersIds", &R::mentionedUsersIds));
  }
};

}  // namespace quorvane::model
