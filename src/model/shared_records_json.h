// JSON tables of the shared public records: profiles, recent chats, groups, receipts and drafts.
// Keys equal the field names; optional fields are left out when absent and read as absent when
// missing or null; every other key is required.
#pragma once

#include "model/json_fields.h"
#include "quorvane/group_records.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"

namespace quorvane::model {

// The two halves of an optional entry: kSet skips an absent member on writing, kOpt accepts a
// missing or null key on reading. The tables below pass them together; with kSet alone, a record
// written without the member could not be read back.
inline constexpr auto kSet = Write::whenSet;
inline constexpr auto kOpt = Read::optional;

// Only jid, nick, itemId and affiliation are optional. Everything else must be in the text, so a
// shortened profile with just a JID and a name does not decode.
template <>
struct Schema<ProfileDetails> {
  using R = ProfileDetails;
  // Builds a record from nullopt alone, so that one exists before any key has been read; the
  // members named in fields() can then be filled in.
  static R make() { return R(std::nullopt); }
  static auto fields() {
    // A member missing from this list is neither written nor read. A new entry without kSet and
    // kOpt makes text written earlier unreadable, since that text lacks the key. The odd capital
    // in mobileNUmberPrivacyFlag is part of the key and must stay as it is for the same reason.
    return std::make_tuple(
        field("jid", &R::jid, kSet, kOpt), field("name", &R::name), field("nickName", &R::nickName),
        field("image", &R::image), field("thumbImage", &R::thumbImage), field("imageLocalPath", &R::imageLocalPath),
        field("mobileNumber", &R::mobileNumber), field("status", &R::status), field("email", &R::email),
        field("colorCode", &R::colorCode), field("imagePrivacyFlag", &R::imagePrivacyFlag),
        field("statusPrivacyFlag", &R::statusPrivacyFlag), field("lastSeenPrivacyFlag", &R::lastSeenPrivacyFlag),
        field("mobileNUmberPrivacyFlag", &R::mobileNUmberPrivacyFlag), field("isMuted", &R::isMuted),
        field("isBlocked", &R::isBlocked), field("isBlockedMe", &R::isBlockedMe),
        field("isGroupAdmin", &R::isGroupAdmin), field("profileChatType", &R::profileChatType),
        field("isItSavedContact", &R::isItSavedContact), field("groupCreatedTime", &R::groupCreatedTime),
        field("isGroupInOfflineMode", &R::isGroupInOfflineMode), field("isSelected", &R::isSelected),
        field("nick", &R::nick, kSet, kOpt), field("itemId", &R::itemId, kSet, kOpt),
        field("affiliation", &R::affiliation, kSet, kOpt), field("isSyncNeeded", &R::isSyncNeeded),
        field("isBlockedByAdmin", &R::isBlockedByAdmin), field("contactType", &R::contactType));
  }
};

// Each of these eight keys is also in the ProfileDetails table, but not the other way round: text
// written from this record lacks required keys such as colorCode and cannot be read as
// ProfileDetails.
template <>
struct Schema<QorProfile> {
  using R = QorProfile;
  // Starts from nullopt in the same way as ProfileDetails; jid is also the one key that may stay
  // absent.
  static R make() { return R(std::nullopt); }
  static auto fields() {
    return std::make_tuple(field("jid", &R::jid, kSet, kOpt), field("name", &R::name),
                           field("nickName", &R::nickName), field("image", &R::image),
                           field("mobileNumber", &R::mobileNumber), field("status", &R::status),
                           field("email", &R::email), field("thumbImage", &R::thumbImage));
  }
};

// All three keys are optional, so {} reads as a record that names no JID and no status; a caller
// must check before acting on it.
template <>
struct Schema<AdminBlock> {
  using R = AdminBlock;
  static auto fields() {
    return std::make_tuple(field("blockedStatus", &R::blockedStatus, kSet, kOpt),
                           field("blockedJid", &R::blockedJid, kSet, kOpt), field("chatType", &R::chatType, kSet, kOpt));
  }
};

// The two profile images and the last message's status and type are the only optional entries. A
// chat without any message therefore still needs lastMessageId, lastMessageContent and
// lastMessageTime in its text.
template <>
struct Schema<RecentChat> {
  using R = RecentChat;
  static auto fields() {
    // The state flags are required too: a missing isMuted fails the record and is not taken as
    // false. The same goes for mentionedUsersIds, which has to be there even when nobody is
    // mentioned.
    return std::make_tuple(
        field("jid", &R::jid), field("nickName", &R::nickName), field("profileName", &R::profileName),
        field("isGroup", &R::isGroup), field("isBroadCast", &R::isBroadCast), field("profileType", &R::profileType),
        field("unreadMessageCount", &R::unreadMessageCount), field("isChatArchived", &R::isChatArchived),
        field("isChatPinned", &R::isChatPinned), field("profileImage", &R::profileImage, kSet, kOpt),
        field("profileThumbImage", &R::profileThumbImage, kSet, kOpt), field("lastMessageId", &R::lastMessageId),
        field("lastMessageStatus", &R::lastMessageStatus, kSet, kOpt),
        field("lastMessageContent", &R::lastMessageContent), field("lastMessageTime", &R::lastMessageTime),
        field("lastMessageType", &R::lastMessageType, kSet, kOpt),
        field("isLastMessageSentByMe", &R::isLastMessageSentByMe),
        field("isLastMessageRecalledByUser", &R::isLastMessageRecalledByUser), field("isMuted", &R::isMuted),
        field("isBlocked", &R::isBlocked), field("isBlockedMe", &R::isBlockedMe), field("isSelected", &R::isSelected),
        field("isItSavedContact", &R::isItSavedContact), field("isGroupInOfflineMode", &R::isGroupInOfflineMode),
        field("isConversationUnRead", &R::isConversationUnRead), field("isBlockedByAdmin", &R::isBlockedByAdmin),
        field("isDeletedUser", &R::isDeletedUser), field("isMentionedUser", &R::isMentionedUser),
        field("mentionedUsersIds", &R::mentionedUsersIds));
  }
};

// Only groupId may be absent. The name, images, affiliation, item id and creation time must all be
// present.
template <>
struct Schema<GroupModel> {
  using R = GroupModel;
  static R make() { return R(std::nullopt); }
  static auto fields() {
    return std::make_tuple(field("groupId", &R::groupId, kSet, kOpt), field("groupCreatedTime", &R::groupCreatedTime),
                           field("groupImage", &R::groupImage), field("groupThumbImage", &R::groupThumbImage),
                           field("groupName", &R::groupName), field("groupAffiliation", &R::groupAffiliation),
                           field("groupItemId", &R::groupItemId));
  }
};

// A participant can be read without its member id, group JID, stanza id or profile, but not
// without memberJid, memberItemId, time, isAdminMember and displayName. Code that goes through
// profileDetail has to handle its absence.
template <>
struct Schema<GroupParticipantDetail> {
  using R = GroupParticipantDetail;
  static R make() { return R(std::nullopt); }
  static auto fields() {
    return std::make_tuple(
        field("groupMemberId", &R::groupMemberId, kSet, kOpt), field("groupJid", &R::groupJid, kSet, kOpt),
        field("memberJid", &R::memberJid), field("memberItemId", &R::memberItemId), field("time", &R::time),
        field("stanzaId", &R::stanzaId, kSet, kOpt), field("isAdminMember", &R::isAdminMember),
        field("displayName", &R::displayName), field("profileDetail", &R::profileDetail, kSet, kOpt));
  }
};

// All four times are required, so a receipt for a message nobody has seen still carries seenTime.
// Note the key broadcastMessageID, which ends in a capital ID, unlike messageId beside it.
template <>
struct Schema<DeliveryReceipt> {
  using R = DeliveryReceipt;
  static auto fields() {
    return std::make_tuple(field("receiptId", &R::receiptId), field("userJid", &R::userJid),
                           field("messageId", &R::messageId), field("broadcastMessageID", &R::broadcastMessageID),
                           field("sentTime", &R::sentTime), field("acknowledgeTime", &R::acknowledgeTime),
                           field("receivedTime", &R::receivedTime), field("seenTime", &R::seenTime));
  }
};

// The profile is the optional part: a receipt with just messageId and time is complete.
template <>
struct Schema<MessageReceipt> {
  using R = MessageReceipt;
  static auto fields() {
    return std::make_tuple(field("messageId", &R::messageId), field("time", &R::time),
                           field("profileDetails", &R::profileDetails, kSet, kOpt));
  }
};

// Both keys are required; a number without a name fails.
template <>
struct Schema<ContactInfo> {
  using R = ContactInfo;
  static auto fields() { return std::make_tuple(field("name", &R::name), field("mobileNumber", &R::mobileNumber)); }
};

// A hit needs both the chat and the message, so neither key may be missing.
template <>
struct Schema<SearchMessage> {
  using R = SearchMessage;
  static auto fields() {
    return std::make_tuple(field("chatUserJid", &R::chatUserJid), field("messageId", &R::messageId));
  }
};

// The mention keys are required along with the text: {"textContent":"hi"} alone does not decode,
// even though such a draft mentions nobody.
template <>
struct Schema<UnsentMessage> {
  using R = UnsentMessage;
  static auto fields() {
    return std::make_tuple(field("textContent", &R::textContent), field("mentionedUsers", &R::mentionedUsers),
                           field("mentionSearch", &R::mentionSearch), field("mentionLocation", &R::mentionLocation),
                           field("mentionLength", &R::mentionLength));
  }
};

}  // namespace quorvane::model
