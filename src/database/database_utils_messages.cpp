// Stored message rows to ChatMessage and to the two message payloads.
#include "database/database_utils_messages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "database/database_utils.h"
#include "database/database_utils_lookup.h"
#include "database/database_utils_parts.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {
namespace DatabaseUtils {

using detail::Lookup;

namespace detail {

// The order of the tests decides. A running upload (1) wins over everything, and is_uploading
// equal to 1 reads as finished, not as running. So status 3 with is_uploading 1 gives uploaded,
// while status 3 with is_uploading 0 gives not_available. An old progress above 1.0 counts as
// failed only when none of these apply.
MediaUploadStatus derivedUploadStatus(const MediaMessage& m) {
  if (m.mediaUploadStatus == 1) return MediaUploadStatus::uploading;
  if (m.is_uploading == 1) return MediaUploadStatus::uploaded;
  if (m.mediaUploadStatus == 3) return MediaUploadStatus::not_available;
  if (m.oldProgessValue > 1.0) return MediaUploadStatus::failed;
  return MediaUploadStatus::not_uploaded;
}

// Same scheme as the upload: the running state (5) first, then the finished flag, then an old
// progress above 1.0 as a failure. A row with status 5 and is_downloaded 1 is therefore still
// downloading.
MediaDownloadStatus derivedDownloadStatus(const MediaMessage& m) {
  if (m.mediaDownloadStatus == 5) return MediaDownloadStatus::downloading;
  if (m.is_downloaded == 1) return MediaDownloadStatus::downloaded;
  if (m.oldProgessValue > 1.0) return MediaDownloadStatus::failed;
  return MediaDownloadStatus::not_downloaded;
}

std::int64_t derivedProgress(const MediaMessage& m) {
  // Truncated toward zero; a progress that is not a finite int64 value reads as 0.
  double v = std::trunc(m.progessValue);
  // The limits lie just inside the int64 range of about 9.22e18, since casting a double outside
  // that range is undefined. A progress of 57.9 gives 57, and NaN or infinity gives 0.
  if (!std::isfinite(v) || v < -9.2e18 || v > 9.2e18) return 0;
  return static_cast<std::int64_t>(v);
}

// The kind comes from the message row through msgType, because it is not taken from the media row.
// The upload, download and progress values are derived, not copied.
std::shared_ptr<MediaChatMessage> mediaPart(const MediaMessage& m, const std::string& msgType) {
  auto part = std::make_shared<MediaChatMessage>();
  part->messageId = m.messageID.value_or("");
  part->mediaFileName = m.fileName;
  part->mediaDuration = m.duration;
  // An unknown kind leaves messageType at its default, while mediaFileType below still carries the
  // raw text.
  if (auto kind = fromRaw<MessageType>(msgType)) part->messageType = *kind;
  part->mediaFileSize = m.fileSize;
  part->mediaFileType = msgType;
  part->mediaFileUrl = m.fileURL;
  part->mediaLocalStoragePath = m.localFileURL;
  part->mediaThumbImage = m.thumbImage;
  part->mediaCaptionText = m.caption;
  part->mediaProgressStatus = derivedProgress(m);
  part->mediaUploadStatus = derivedUploadStatus(m);
  part->mediaDownloadStatus = derivedDownloadStatus(m);
  part->mediaFileKey = m.fileKey;
  // Every value other than "file", the empty one included, counts as a recording.
  part->audioType = m.audioType == "file" ? AudioType::file : AudioType::recording;
  return part;
}

// Gives both lists or nothing: one unreadable list discards the other. Their lengths are not
// compared, so callers must not assume a status for each number.
std::optional<ContactLists> contactLists(const ContactMessage& c) {
  auto phones = stringList(c.phoneNumber);
  auto active = stringList(c.activeStatus);
  if (!phones || !active) return std::nullopt;
  return ContactLists{std::move(*phones), std::move(*active)};
}

// Null when the lists cannot be read. isChatUser gets one entry for each stored status, in the
// stored order, and is not matched to the number of phones.
std::shared_ptr<ContactChatMessage> contactPart(const ContactMessage& c) {
  auto lists = contactLists(c);
  if (!lists) return nullptr;
  auto part = std::make_shared<ContactChatMessage>();
  part->contactName = c.name.value_or("");
  part->contactPhoneNumbers = lists->phones;
  for (const auto& s : lists->activeStatus) part->isChatUser.push_back(platformBoolValue(s));
  return part;
}

std::shared_ptr<LocationChatMessage> locationPart(const LocationMessage& l) {
  auto part = std::make_shared<LocationChatMessage>();
  part->latitude = l.latitude;
  part->longitude = l.longitude;
  return part;
}

}  // namespace detail

namespace {

using namespace detail;

// Fixed display sizes written into every media payload, whatever the size of the media itself.
// Both ways of building payloads, from a row and from a ChatMessage, use them.
constexpr std::int64_t kWebWidth = 330, kWebHeight = 338, kAndroidWidth = 250, kAndroidHeight = 320;

std::vector<std::string> mentionList(const Message& m) {
  if (!m.mentionedUsersIds) return {};
  return stringList(m.mentionedUsersIds).value_or(std::vector<std::string>{});
}

// Sets the four sender fields from a contact row and its card.
void setSender(ChatMessage& out, const Contact& contact, Lookup& lookup) {
  // One column drives two flags: "live" sets isSavedContact, "deleted" sets isDeletedUser, and any
  // other value leaves both false. Without a card the names are set to empty, replacing names set
  // before.
  out.isSavedContact = contact.activeType == "live";
  const Vcard* card = lookup.cardOf(contact);
  out.senderUserName = card ? card->name : std::string();
  out.senderNickName = card ? card->nickName : std::string();
  out.isDeletedUser = contact.activeType == "deleted";
}

// The reply parent: the stored message of the replied-to id, in the same chat.
std::shared_ptr<ReplyParentChatMessage> replyParent(const Message& row, Lookup& lookup) {
  const auto& parent = lookup.replyParent(row.replyForMessageID);
  // The id alone is not enough: a stored message from another chat is not accepted as the parent.
  // Null tells the caller that there is no parent to show.
  if (!parent || parent->chatUserJid != row.chatUserJid) return nullptr;
  const ReplyParentRow& p = *parent;
  auto out = std::make_shared<ReplyParentChatMessage>();
  out->messageId = p.messageID.value_or("");
  out->chatUserJid = p.chatUserJid.value_or("");
  // Taken from the replying row, since the parent projection has no type column. The chat is the
  // same for both, as checked above.
  if (auto kind = fromRaw<ChatType>(row.type)) out->messageChatType = *kind;
  out->isMessageSentByMe = p.senderJid == lookup.me().myJid;
  out->messageSentTime = p.messageTime;
  // The card of the chat (RosterManager::getVcard's rule: a valid JID only).
  if (!lookup.me().isValidJid(p.chatUserJid)) return nullptr;
  const auto& card = lookup.vcard(*p.chatUserJid);
  if (!card) return nullptr;
  out->senderUserName = card->name;
  out->senderNickName = card->nickName;
  out->isMessageStarred = p.isFavorite;
  out->isMessageDeleted = p.isDeleted;
  out->isMessageRecalled = p.isRecalled;
  out->messageTextContent = p.textContent;
  // Parent parts: contact, then location, then media.
  if (const auto* c = lookup.contactPart(p.contactMessage); c && *c) {
    out->contactChatMessage = contactPart(**c);
  } else if (const auto* l = lookup.location(p.locationMessage); l && *l) {
    out->locationChatMessage = locationPart(**l);
  } else if (const auto* m = lookup.media(p.mediaMessage); m && *m) {
    auto media = mediaPart(**m, p.msgType);
    // The quoted media does not carry the parent's transfer state or file key, so the values that
    // mediaPart derived are reset here.
    media->mediaUploadStatus = MediaUploadStatus::not_uploaded;
    media->mediaDownloadStatus = MediaDownloadStatus::not_downloaded;
    media->mediaFileKey.clear();
    out->mediaChatMessage = std::move(media);
  }
  return out;
}

Media mediaPayload(const Message& row, const MediaMessage& m) {
  // The arguments below are positional and many share a type, so a swapped pair would still
  // compile. `download` is passed in two places on purpose of the argument list, and both must
  // stay the same value.
  const int download = toRaw(derivedDownloadStatus(m));
  return Media(row.messageID.value_or(""), m.duration, m.fileSize, m.fileKey, row.msgType, m.fileURL, m.thumbImage,
               m.caption, m.fileName, m.localFileURL, download, toRaw(derivedUploadStatus(m)), derivedProgress(m), 0,
               download, kWebWidth, kWebHeight, kAndroidWidth, kAndroidHeight, m.audioType);
}

MediaBody mediaBodyPayload(const MediaMessage& m) {
  // Optional fields are set only when they carry something: a duration of 0, an empty key, an
  // empty caption and the audio type "file" stay unset. The other fields are set even when empty.
  MediaBody b;
  if (m.duration != 0) b.duration = m.duration;
  b.file_size = m.fileSize;
  if (!m.fileKey.empty()) b.file_key = m.fileKey;
  b.file_url = m.fileURL;
  b.thumb_image = m.thumbImage;
  if (!m.caption.empty()) b.caption = m.caption;
  b.fileName = m.fileName;
  b.local_path = m.localFileURL;
  b.webWidth = kWebWidth;
  b.webHeight = kWebHeight;
  b.androidWidth = kAndroidWidth;
  b.androidHeight = kAndroidHeight;
  if (m.audioType != "file") b.audioType = m.audioType;
  return b;
}

// The record and, with `payloads`, the two payloads of one row.
ChatMessageConversion convert(const Message& row, const std::optional<Contact>& peer, Lookup& lookup,
                              bool payloads = true) {
  // The settings are the look-up's snapshot, so all rows converted with one look-up use the same
  // own JID, name and domain.
  const Me& me = lookup.me();
  ChatMessageConversion result;
  ChatMessage& out = result.chatMessage;

  out.messageId = row.messageID.value_or("");
  out.chatUserJid = row.chatUserJid.value_or("");
  const auto chatKind = fromRaw<ChatType>(row.type);
  if (chatKind) out.messageChatType = *chatKind;

  const bool sentByMe = row.senderJid == me.myJid;
  // Set first as a fallback. The branches below may overwrite it, so this block has to stay above
  // them.
  if (sentByMe) {
    out.senderUserName = me.myName;
    out.senderNickName = me.myName;
  }
  // In a single chat the peer's row fills the sender fields for both directions, so the own name
  // set above remains only when no peer row is passed. Rows of other chat kinds do not use `peer`.
  if (chatKind == ChatType::singleChat) {
    if (peer) setSender(out, *peer, lookup);
  } else if (chatKind == ChatType::groupChat) {
    if (!sentByMe) {
      // A sender without a contact row leaves the sender fields at their defaults. prefetchPage
      // loads exactly these senders, so its condition has to follow this one.
      if (const auto& sender = lookup.contact(row.senderJid)) setSender(out, *sender, lookup);
    }
  }

  out.senderUserJid = row.senderJid;
  out.isCarbonMessage = row.isCarbon;
  out.isMessageStarred = row.isFavorite;
  out.isMessageRecalled = row.isRecalled;
  out.isMessageSentByMe = sentByMe;
  out.isMessageDeleted = row.isDeleted;
  out.isMessageTranslated = row.isTranslated;
  out.translatedMessageTextContent = row.textTranslationMessage;

  out.isReplyMessage = !row.replyForMessageID.empty();
  out.messageTextContent = row.textContent;
  if (auto kind = fromRaw<MessageType>(row.msgType)) out.messageType = *kind;
  out.messageSentTime = row.messageTime;
  // Clamped before the cast so that a large value cannot wrap into a valid status: 4294967298 cast
  // to int would give 2. A number outside the enumeration leaves the default status.
  if (auto status = fromRaw<MessageStatus>(static_cast<int>(
          std::clamp<std::int64_t>(row.msgStatus, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))))
    out.messageStatus = *status;
  // The parent can be null while isReplyMessage is true, because the flag depends only on the
  // replied-to id being present.
  if (out.isReplyMessage) out.replyParentChatMessage = replyParent(row, lookup);
  out.mentionedUsersIds = mentionList(row);

  // The list conversion stops here and skips the payloads. The order of the parts must match the
  // payload branch below, or the same row would show a different part depending on the caller.
  if (!payloads) {
    // The part alone: media, else contact, else location.
    if (const auto* m = lookup.media(row.mediaMessage); m && *m) {
      out.mediaChatMessage = mediaPart(**m, row.msgType);
    } else if (const auto* c = lookup.contactPart(row.contactMessage); c && *c) {
      out.contactChatMessage = contactPart(**c);
    } else if (const auto* l = lookup.location(row.locationMessage); l && *l) {
      out.locationChatMessage = locationPart(**l);
    }
    return result;
  }

  // Payload fields common to both shapes.
  MessageDetail& detail = result.messageDetail;
  MessageBody& body = result.messageBody;
  detail.mid = row.messageID.value_or("");
  detail.message = row.textContent;
  detail.message_type = row.msgType;
  detail.replyTo = row.replyForMessageID;
  detail.nickName = me.myName;
  detail.mentionedUsersIds = out.mentionedUsersIds;
  // The body leaves empty text, reply id and mention list unset, while the detail above takes them
  // as they are.
  if (!row.textContent.empty()) body.message = row.textContent;
  body.message_type = row.msgType;
  if (!row.replyForMessageID.empty()) body.replyTo = row.replyForMessageID;
  body.nickName = me.myName;
  if (!out.mentionedUsersIds.empty()) body.mentionedUsersIds = out.mentionedUsersIds;

  // One part: media, else contact, else location.
  const std::string mid = row.messageID.value_or("");
  if (const auto* m = lookup.media(row.mediaMessage); m && *m) {
    out.mediaChatMessage = mediaPart(**m, row.msgType);
    detail.media = mediaPayload(row, **m);
    body.media = mediaBodyPayload(**m);
  } else if (const auto* c = lookup.contactPart(row.contactMessage); c && *c) {
    // With unreadable lists neither the record nor the payloads get a contact, and the location is
    // not tried, because the contact row was found.
    if (auto lists = contactLists(**c)) {
      out.contactChatMessage = contactPart(**c);
      detail.contact = ContactModel(mid, (*c)->name, lists->phones, lists->activeStatus);
      body.contact = ContactBody((*c)->name, lists->phones, lists->activeStatus);
    }
  } else if (const auto* l = lookup.location(row.locationMessage); l && *l) {
    out.locationChatMessage = locationPart(**l);
    detail.location = Location(mid, (*l)->latitude, (*l)->longitude);
    body.location = LocationBody((*l)->latitude, (*l)->longitude);
  }
  return result;
}

// The contact row the message store passes for a row: the chat's peer (a valid JID only).
std::optional<Contact> peerContact(const Message& row, Lookup& lookup) {
  // The test also covers a missing chat JID, so the dereference below is valid. The row is
  // returned as a copy, independent of the cache.
  if (!lookup.me().isValidJid(row.chatUserJid)) return std::nullopt;
  return lookup.contact(*row.chatUserJid);
}

}  // namespace

ChatMessageConversion getChatMessage(DatabaseInstance& db, const Message& message,
                                     const std::optional<Contact>& contact) {
  // Nothing is prefetched for a single row: each linked row is read when convert first asks for
  // it. The caller chooses the contact, and its JID is not checked against the message here.
  Lookup lookup(db);
  return convert(message, contact, lookup);
}

// A page's look-ups read one snapshot.
std::vector<ChatMessageConversion> getChatMessageConversions(DatabaseInstance& db,
                                                             const std::vector<Message>& messages) {
  std::vector<ChatMessageConversion> out;
  db.readData([&] {
    Lookup lookup(db);
    // Has to run before the loop, and inside the same readData call, so that the prefetched rows
    // and any later single reads belong to one snapshot.
    lookup.prefetchPage(messages);
    out.reserve(messages.size());
    for (const auto& row : messages) out.push_back(convert(row, peerContact(row, lookup), lookup));
  });
  return out;
}

std::vector<ChatMessage> getChatMessages(DatabaseInstance& db, const std::vector<Message>& messages) {
  std::vector<ChatMessage> out;
  db.readData([&] {
    Lookup lookup(db);
    // chatMessages opens no snapshot of its own, which is why the call stands inside readData.
    // `out` is filled through the captured reference.
    out = detail::chatMessages(lookup, messages);
  });
  return out;
}

ChatMessageConversion detail::chatMessageConversion(Lookup& lookup, const Message& message,
                                                    const std::optional<Contact>& contact) {
  // Makes convert, which is local to this file, available to callers that hold a Lookup. Rows
  // already cached there are not read again.
  return convert(message, contact, lookup);
}

std::vector<ChatMessage> detail::chatMessages(Lookup& lookup, const std::vector<Message>& messages) {
  lookup.prefetchPage(messages);
  std::vector<ChatMessage> out;
  out.reserve(messages.size());
  // `false` skips the payloads, and only the record is moved out of the temporary result. The
  // output has one entry for each row, in the given order.
  for (const auto& row : messages) out.push_back(std::move(convert(row, peerContact(row, lookup), lookup, false).chatMessage));
  return out;
}

bool isGroupMessage(const Message& message) { return message.type == "groupchat"; }

std::shared_ptr<ReplyParentChatMessage> getReplyParentChatMessage(DatabaseInstance& db, const Message& message) {
  // Returns before the look-up is made, so a message that is no reply reads neither settings nor
  // rows. For a reply, null has the same meanings as in the local replyParent.
  if (message.replyForMessageID.empty()) return nullptr;
  Lookup lookup(db);
  return replyParent(message, lookup);
}

// ---- payloads from a ChatMessage ----

MessageDetail getMessageDetail(const ChatMessage& message) {
  // Built from the record and the current settings alone, without a database. The parts are tried
  // as media, location, contact, and only the first one present is written.
  MessageDetail d;
  d.nickName = QorDefaults::myName();
  d.message_type = toRaw(message.messageType);
  d.message = message.messageTextContent;
  d.mentionedUsersIds = message.mentionedUsersIds;
  d.replyTo = std::string();
  d.mid = message.messageId;
  if (const auto& m = message.mediaChatMessage) {
    // The statuses go in as the record holds them. They are not derived again from stored flags,
    // as they are for a payload built from a row.
    d.media = Media(message.messageId, m->mediaDuration, m->mediaFileSize, m->mediaFileKey, m->mediaFileType,
                    m->mediaFileUrl, m->mediaThumbImage, "", m->mediaFileName, m->mediaLocalStoragePath,
                    toRaw(m->mediaDownloadStatus), toRaw(m->mediaUploadStatus), m->mediaProgressStatus, 0, 0, kWebWidth,
                    kWebHeight, kAndroidWidth, kAndroidHeight, m->audioType == AudioType::file ? "file" : "recording");
  } else if (const auto& l = message.locationChatMessage) {
    d.location = Location(message.messageId, l->latitude, l->longitude);
  } else if (const auto& c = message.contactChatMessage) {
    d.contact = ContactModel(message.messageId, c->contactName, c->contactPhoneNumbers, activeStatusTexts(*c));
  }
  return d;
}

MessageBody getMessageBody(const ChatMessage& message) {
  MessageBody b;
  b.nickName = QorDefaults::myName();
  b.message_type = toRaw(message.messageType);
  // Text and mention list are set even when empty, whereas the body built from a row leaves them
  // unset.
  b.message = message.messageTextContent;
  b.mentionedUsersIds = message.mentionedUsersIds;
  if (const auto& m = message.mediaChatMessage) {
    MediaBody mb;
    // A duration of 0 and an empty key stay unset, as in mediaBodyPayload.
    if (m->mediaDuration != 0) mb.duration = m->mediaDuration;
    mb.file_size = m->mediaFileSize;
    if (!m->mediaFileKey.empty()) mb.file_key = m->mediaFileKey;
    mb.file_url = m->mediaFileUrl;
    mb.thumb_image = m->mediaThumbImage;
    // The caption is present but empty here, which differs from an unset caption.
    mb.caption = std::string();
    mb.fileName = m->mediaFileName;
    mb.local_path = m->mediaLocalStoragePath;
    mb.webWidth = kWebWidth;
    mb.webHeight = kWebHeight;
    mb.androidWidth = kAndroidWidth;
    mb.androidHeight = kAndroidHeight;
    // Only a recording names its audio type. For a file the field stays unset, the same rule that
    // mediaBodyPayload follows for "file".
    if (m->audioType == AudioType::recording) mb.audioType = "recording";
    b.media = std::move(mb);
  } else if (const auto& l = message.locationChatMessage) {
    b.location = LocationBody(l->latitude, l->longitude);
  } else if (const auto& c = message.contactChatMessage) {
    b.contact = ContactBody(c->contactName, c->contactPhoneNumbers, activeStatusTexts(*c));
  }
  return b;
}

}  // namespace DatabaseUtils
}  // namespace quorvane
