// Recent, contact, member, receipt, tag, search and report rows to their records.
#include "database/database_utils_rows.h"

#include <cmath>

#include "database/database_utils.h"
#include "database/database_utils_lookup.h"
#include "database/qor_database_controller.h"
#include "platform/debug_print.h"
#include "quorvane/error.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "core/jid_rules.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {
namespace DatabaseUtils {

using detail::Lookup;

namespace {

// The JID of the stored XMPP user name, absent when no user is signed in.
std::optional<std::string> ownXmppJid() { return jid_rules::myXmppJid(); }

// Builds one record from the recent row, then its contact and card, then its last message, all
// through the caller's Lookup. A contact, card or message that is not found skips its block, so
// those fields keep the defaults of RecentChat.
RecentChat recentChat(const Recent& r, Lookup& lookup, const std::optional<std::string>& me) {
  RecentChat out;
  out.jid = r.jid.value_or("");
  out.unreadMessageCount = r.unreadCount;
  out.isChatArchived = r.isArchive;
  out.isChatPinned = r.isPinned;
  out.lastMessageTime = r.time;
  // Either sign is enough: a row with unreadStatus false and unreadCount 3 still counts as unread.
  out.isConversationUnRead = r.unreadStatus || r.unreadCount > 0;
  if (r.contact) {
    if (const auto& c = lookup.contact(*r.contact)) {
      if (const Vcard* v = lookup.cardOf(*c)) {
        out.nickName = v->nickName;
        out.profileName = v->name;
        out.profileImage = v->imageId;
        out.profileThumbImage = v->thumbImageId;
      }
      // A type text that fromRaw does not know leaves profileType at its default. isGroup compares
      // the raw text, so it does not depend on that conversion.
      if (auto kind = fromRaw<ChatType>(c->type)) out.profileType = *kind;
      out.isGroup = c->type == "groupchat";
      out.isMuted = c->isMute;
      out.isBlocked = c->isBlocked;
      out.isBlockedMe = c->isBlockedMe;
      // This flag and isDeletedUser read the same text, so at most one of them is true, and any
      // other activeType leaves both false.
      out.isItSavedContact = c->activeType == "live";
      out.isBlockedByAdmin = c->isBlockedByAdmin;
      out.isDeletedUser = c->activeType == "deleted";
    }
  }
  if (r.lastMessage) {
    if (const auto& m = lookup.message(*r.lastMessage)) {
      out.lastMessageId = m->messageID.value_or("");
      if (auto s = fromRaw<MessageStatus>(static_cast<int>(m->msgStatus))) out.lastMessageStatus = *s;
      out.lastMessageContent = m->textContent;
      if (auto k = fromRaw<MessageType>(m->msgType)) out.lastMessageType = *k;
      // `me` is tested first because reading an empty optional is undefined.
      out.isLastMessageSentByMe = me && m->senderJid == *me;
      out.isLastMessageRecalledByUser = m->isRecalled;
      if (m->mentionedUsersIds) {
        // A list that cannot be read counts as empty, which also keeps isMentionedUser false.
        out.mentionedUsersIds = stringList(m->mentionedUsersIds).value_or(std::vector<std::string>{});
        out.isMentionedUser = !out.mentionedUsersIds.empty();
      }
    }
  }
  return out;
}

// Shared by the single, list and receipt conversions. Card fields need a stored card, but the
// contact's own flags below are set even without one.
ProfileDetails profileOf(const Contact& c, Lookup& lookup) {
  ProfileDetails p(c.jid);
  if (const Vcard* v = lookup.cardOf(c)) {
    p.name = v->name;
    p.nickName = v->nickName;
    p.image = v->imageId;
    p.thumbImage = v->thumbImageId;
    p.status = v->status;
    p.email = v->email;
    p.mobileNumber = v->mobileNumber;
    p.groupCreatedTime = v->createdAt;
    // The privacy row is reached only through the card, so a contact without a card keeps the
    // default privacy flags.
    if (v->privacy) {
      if (const auto& privacy = lookup.privacy(*v->privacy)) {
        p.imagePrivacyFlag = privacy->profileImageFlag;
        p.statusPrivacyFlag = privacy->statusFlag;
        p.lastSeenPrivacyFlag = privacy->lastSeenFlag;
        p.mobileNUmberPrivacyFlag = privacy->mobileNumberFlag;
      }
    }
  }
  p.colorCode = c.colorCode.value_or("");
  p.isMuted = c.isMute;
  p.isBlocked = c.isBlocked;
  p.isBlockedMe = c.isBlockedMe;
  if (c.activeType == "live") p.isItSavedContact = true;
  // Raw texts unknown to the enums leave contactType and profileChatType at their defaults instead
  // of failing the whole profile.
  if (auto t = fromRaw<ContactType>(c.activeType)) p.contactType = *t;
  if (auto k = fromRaw<ChatType>(c.type)) p.profileChatType = *k;
  p.isSyncNeeded = c.isSyncNeeded;
  p.isBlockedByAdmin = c.isBlockedByAdmin;
  return p;
}

}  // namespace

RecentChat getRecentChat(DatabaseInstance& db, const Recent& recent) {
  Lookup lookup(db);
  return recentChat(recent, lookup, ownXmppJid());
}

std::vector<RecentChat> getRecentChats(DatabaseInstance& db, const std::vector<Recent>& recents) {
  Lookup lookup(db);
  // The prefetch must come before the loop and use the same Lookup, since recentChat asks that
  // object for each contact, card and message.
  lookup.prefetchRecents(recents);
  // Read once, so every row of the page is compared with the same own JID.
  const auto me = ownXmppJid();
  std::vector<RecentChat> out;
  out.reserve(recents.size());
  for (const auto& r : recents) out.push_back(recentChat(r, lookup, me));
  return out;
}

ProfileDetails getProfileDetails(DatabaseInstance& db, const Contact& contact) {
  Lookup lookup(db);
  return profileOf(contact, lookup);
}

std::optional<ProfileDetails> getStoredProfile(const std::string& jid) {
  // The JID is checked before a database instance is asked for, so bad input costs no open and
  // logs nothing here.
  if (!jid_rules::isValidJid(jid)) return std::nullopt;
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(QorConstants::ErrorMessage::databaseError);
    return std::nullopt;
  }
  // One snapshot for the contact row and its card and privacy rows: they match, and the reads take
  // one round of lock calls, not one each.
  std::optional<ProfileDetails> profile;
  // The callback fills `profile` by reference, and it stays empty when no contact row has this
  // JID.
  db->readData([&] {
    if (auto row = db->object<Contact>(jid)) profile = getProfileDetails(*db, *row);
  });
  return profile;
}

std::vector<ProfileDetails> getProfileDetailsList(DatabaseInstance& db, const std::vector<Contact>& contacts) {
  Lookup lookup(db);
  lookup.prefetchProfiles(contacts);
  std::vector<ProfileDetails> out;
  out.reserve(contacts.size());
  for (const auto& c : contacts) out.push_back(profileOf(c, lookup));
  return out;
}

// Works from the two rows given and reads no database. The JID comes from the card, and what is
// not copied here, such as mute and block flags, privacy flags and colour, keeps its default.
ProfileDetails getProfileDetails(const Vcard& vcard, const Contact& contact, bool isGroupAdmin) {
  ProfileDetails p(vcard.jid);
  p.name = vcard.name;
  p.nickName = vcard.nickName;
  p.image = vcard.imageId;
  p.thumbImage = vcard.thumbImageId;
  p.status = vcard.status;
  p.email = vcard.email;
  p.mobileNumber = vcard.mobileNumber;
  if (auto t = fromRaw<ContactType>(contact.activeType)) p.contactType = *t;
  p.isBlockedByAdmin = contact.isBlockedByAdmin;
  p.isGroupAdmin = isGroupAdmin;
  return p;
}

GroupParticipantDetail getGroupParticipantDetail(const GroupMember& member) {
  GroupParticipantDetail d(member.groupMemberId);
  d.groupJid = member.groupJid;
  d.memberJid = member.memberJid.value_or("");
  d.isAdminMember = member.isAdminMember;
  return d;
}

namespace detail {

// Takes the caller's Lookup, so a caller with several receipts can share one. For a receipt with
// sentTime 100 and seenTime 250, status sent gives 100, seen gives 250 and failed gives 0.
MessageReceipt messageReceipt(Lookup& lookup, const Receipt& receipt, MessageStatus status) {
  MessageReceipt out;
  out.messageId = receipt.messageId;
  out.time = 0;
  switch (status) {
    case MessageStatus::notAcknowledged:
    case MessageStatus::failed: break;  // no receipt time stands for either
    case MessageStatus::sent: out.time = receipt.sentTime; break;
    case MessageStatus::acknowledge: out.time = receipt.acknowledgeTime; break;
    case MessageStatus::delivered:
    case MessageStatus::received: out.time = receipt.receivedTime; break;
    case MessageStatus::seen: out.time = receipt.seenTime; break;
  }
  // The profile pointer stays null both for a JID that fails this check and for one without a
  // contact row.
  if (lookup.me().isValidJid(receipt.userJid)) {
    if (const auto& contact = lookup.contact(receipt.userJid))
      out.profileDetails = std::make_shared<ProfileDetails>(profileOf(*contact, lookup));
  }
  return out;
}

}  // namespace detail

MessageReceipt getMessageReceipt(DatabaseInstance& db, const Receipt& receipt, MessageStatus status) {
  Lookup lookup(db);
  return detail::messageReceipt(lookup, receipt, status);
}

DeliveryReceipt getDeliveryReceipt(const Receipt& r) {
  // The values go in by position, so this order must match that of DeliveryReceipt. Swapped
  // neighbours of the same type would still compile.
  return DeliveryReceipt{r.receiptId,  r.userJid,         r.messageId,    r.broadcastMessageID,
                         r.sentTime,   r.acknowledgeTime, r.receivedTime, r.seenTime};
}

ChatTagsModel getChatTagsModel(const ChatTags& tag) {
  ChatTagsModel m;
  m.tagId = tag.tagId;
  m.tagname = tag.tagname;
  m.taginfo = tag.taginfo;
  m.isRecommentedTag = tag.isRecommentedTag;
  // An absent list and an unreadable one both become an empty member list.
  m.memberIdList = stringList(tag.memberIdList).value_or(std::vector<std::string>{});
  m.currentUserId = tag.currentUserId;
  return m;
}

std::vector<SearchMessage> getSearchMessages(const std::vector<Message>& messages) {
  std::vector<SearchMessage> out;
  out.reserve(messages.size());
  // Each row gives one result, in order, even when its chat JID or message id is null; those
  // become empty texts.
  for (const auto& m : messages) out.push_back(SearchMessage{m.chatUserJid.value_or(""), m.messageID.value_or("")});
  return out;
}

ReportMessgeData getReportMessageData(DatabaseInstance& db, const Message& m) {
  ReportMessgeData d;
  d.msgId = m.messageID.value_or("");
  // The part is read only when the row refers to one, and it serves both the caption and the file
  // name below.
  const std::optional<MediaMessage> media = m.mediaMessage ? db.object<MediaMessage>(*m.mediaMessage) : std::nullopt;
  // The caption is used only when the part was found, so an image row whose part is not stored
  // falls back to its textContent.
  if ((m.msgType == "image" || m.msgType == "video") && media) {
    d.message = media->caption;
  } else {
    d.message = m.textContent;
  }
  if (m.mentionedUsersIds)
    d.message = QorUtils::getMentionedText(d.message, stringList(m.mentionedUsersIds).value_or(std::vector<std::string>{}));
  d.msgType = m.msgType;
  d.filename = media ? media->fileName : std::string();
  const double t = std::trunc(m.messageTime);
  // The fraction is already cut off, so receiptTimeText gives plain digits with no point or
  // exponent. Infinity and NaN become "0".
  std::string digits = std::isfinite(t) ? receiptTimeText(t) : std::string("0");
  // Keeps at most 13 characters: 1700000000123456 becomes "1700000000123", while a text of 13 or
  // fewer stays whole.
  if (digits.size() >= 14) digits.resize(13);
  d.timestamp = digits;
  d.publisherId = m.senderJid;
  return d;
}

// The chat JID and type come from the first row alone, so the rows must all belong to one chat.
std::optional<ReportMessage> getReportMessage(DatabaseInstance& db, const std::vector<Message>& messages) {
  if (messages.empty()) return std::nullopt;
  ReportMessage r;
  // Without a usable own JID the report names no reporter.
  r.from = jid_rules::userIdOf(QorDefaults::myJid()).value_or("");
  r.to = messages.front().chatUserJid.value_or("");
  r.chatType = messages.front().type;
  // Walks backwards, so rows A, B, C are reported as C, B, A.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) r.data.push_back(getReportMessageData(db, *it));
  return r;
}

}  // namespace DatabaseUtils
}  // namespace quorvane
