// MessageHandler: the writer of messages that arrive from outside. A decoded body and its envelope
// become one Message row with at most one part; the chat gets a roster contact when it has none.
#include <set>

#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "database/database_utils.h"
#include "database/qor_database_controller.h"
#include "messaging/message_handler.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#save ";
// Mentioned ids looked up per message; the rest stay in the stored list only.
constexpr std::size_t kMaxMentionLookups = 64;

// The kinds a body may name; any other kind is stored as text without a part.
constexpr const char* kAcceptedKinds[] = {"text", "notification", "location", "contact",
                                          "image", "video",        "audio",    "file"};

// A message-time text read as a number (the whole text, finite); else the current time.
double messageTimeOf(const std::string& time) {
  return DatabaseUtils::timeValue(time).value_or(QorUtils::getTimeInMillis());
}

// The status rule: a live message is received (a carbon acknowledged); the history's status maps
// to acknowledge, delivered or seen; a message the history reports deleted keeps `sent` and is
// marked deleted.
void applyStatus(Message& row, const std::optional<DeliveryStatus>& deliveryStatus, bool isCarbon) {
  if (!deliveryStatus) {
    row.msgStatus = toRaw(isCarbon ? MessageStatus::acknowledge : MessageStatus::received);
    return;
  }
  if (const auto status = inMessageStatus(*deliveryStatus)) {
    row.msgStatus = toRaw(*status);
    return;
  }
  row.isDeleted = true;  // deleted: the row keeps its default status
}

// Users mentioned in the message that the roster does not know are handed to the database
// controller's delegate (it stores a placeholder contact and asks for the profile). Each distinct
// id once, the first kMaxMentionLookups only.
void checkMentionedUsers(DatabaseInstance& db, const std::vector<std::string>& ids, const std::string& domain) {
  const auto delegate = QorDatabaseController::shared().delegate();
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.size() >= kMaxMentionLookups) break;
    if (!seen.insert(id).second) continue;
    const std::string jid = id + "@" + domain;
    const bool valid = !domain.empty() && jid_rules::isValidJid(jid);
    if (valid && db.object<Contact>(jid)) continue;
    if (delegate) delegate->mentionUsersaveContact(jid);
  }
}

// The part of the row's kind, from the body. The location and contact parts take the envelope's
// id first, the media part the body's; the store keys each part by its message's id either way.
void addPart(const Message& row, const MessageDetail& body, const std::optional<std::string>& envelopeId,
             MessageParts& parts) {
  const auto kind = fromRaw<MessageType>(row.msgType);
  if (!kind) return;
  const auto bodyId = body.mid && !body.mid->empty() ? body.mid : std::nullopt;
  if (isLocationMessage(*kind)) {
    LocationMessage part;
    part.messageID = envelopeId ? envelopeId : bodyId;
    if (body.location) {
      part.latitude = body.location->latitude;
      part.longitude = body.location->longitude;
    }
    parts.locationMessage = std::move(part);
  } else if (isContactMessage(*kind)) {
    ContactMessage part;
    part.messageID = envelopeId ? envelopeId : bodyId;
    if (body.contact) part.name = body.contact->name;
    part.phoneNumber = MessageHandler::jsonArrayBytes(body.contact ? body.contact->phone_number : std::vector<std::string>{});
    part.activeStatus = MessageHandler::jsonArrayBytes(body.contact ? body.contact->active_status : std::vector<std::string>{});
    parts.contactMessage = std::move(part);
  } else if (isMediaMessage(*kind)) {
    MediaMessage part;
    part.messageID = bodyId ? bodyId : envelopeId;
    part.is_downloaded = 0;
    part.is_uploading = 0;
    part.progessValue = 0;
    if (const auto& media = body.media) {
      part.is_downloaded = media->is_downloaded.value_or(0);
      part.fileSize = media->file_size;
      part.fileURL = media->file_url;
      // The body's local path is the sender's: a path on this device is set only by this device.
      part.fileName = media->fileName;
      part.thumbImage = media->thumb_image.value_or("");
      part.duration = media->duration.value_or(0);
      part.caption = media->caption.value_or("");
      part.fileKey = media->file_key.value_or("");
      if (media->audioType) part.audioType = *media->audioType;
    }
    parts.mediaMessage = std::move(part);
  }
}

}  // namespace

MessageHandler::Saved MessageHandler::storeMessage(const Incoming& in, RefreshRule rule) {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(QorConstants::ErrorMessage::databaseError);
    return {};
  }
  const MessageDetail& body = in.messageDetail;
  Message row;
  row.isRecalled = in.isRecalled;
  row.isCarbon = in.isCarbon;
  if (body.mid && !body.mid->empty())
    row.messageID = body.mid;
  else if (in.messageId && !in.messageId->empty())
    row.messageID = in.messageId;
  if (!row.messageID) {
    qorPrint(std::string(kTag) + "a message without an id is not stored");
    return {};
  }
  row.chatUserJid = in.chatUserJid;
  row.senderJid = in.senderJid.value_or(in.chatUserJid);
  row.isOutgoing = in.isOutgoing;
  row.isFavorite = in.isFavorite;
  if (body.mentionedUsersIds) {
    row.mentionedUsersIds = MessageHandler::jsonArrayBytes(*body.mentionedUsersIds);
    checkMentionedUsers(*db, *body.mentionedUsersIds, QorDefaults::xmppDomain());
  }
  for (const char* kind : kAcceptedKinds)
    if (body.message_type == kind) row.msgType = kind;
  applyStatus(row, in.deliveryStatus, in.isCarbon);
  row.senderProfileName = body.nickName.value_or("");
  row.replyForMessageID = body.replyTo.value_or("");
  // Stored as it came: a peer's text is never read as rich text.
  row.textContent = body.message.value_or("");
  if (jid_rules::isGroupAddress(in.chatUserJid) && jid_rules::isValidJid(in.chatUserJid)) row.type = "groupchat";
  MessageParts parts;
  addPart(row, body, in.messageId && !in.messageId->empty() ? in.messageId : std::nullopt, parts);
  row.messageTime = messageTimeOf(in.time);

  Saved saved;
  saved.outcome = QorDatabaseController::shared().messageManager().saveMessage(row, parts, rule);
  switch (saved.outcome) {
    case SaveOutcome::inserted:
    case SaveOutcome::refreshed: break;
    case SaveOutcome::refused:
      qorPrint(std::string(kTag) + "message " + *row.messageID + " is stored under another chat or sender: dropped");
      return saved;
    case SaveOutcome::failed:
      qorPrint(std::string(kTag) + "message " + *row.messageID + " was not stored");
      return saved;
  }

  // The chat needs a contact; its row is read whole only for the host's record.
  auto& roster = QorDatabaseController::shared().rosterManager();
  if (!roster.contactExists(in.chatUserJid)) {
    ProfileDetails profile(in.chatUserJid);
    profile.name = row.senderProfileName;
    profile.nickName = row.senderProfileName;
    // A group's address is a group chat even before the group list names it.
    const ChatType chatType = row.type == toRaw(ChatType::groupChat) ? ChatType::groupChat : ChatType::singleChat;
    roster.saveContact({profile}, chatType, true, ContactType::unknown);
    if (!roster.contactExists(in.chatUserJid)) return saved;
  }
  // The record shows the composed row, linked to the parts the store keeps under its id.
  if (parts.mediaMessage) row.mediaMessage = row.messageID;
  if (parts.locationMessage) row.locationMessage = row.messageID;
  if (parts.contactMessage) row.contactMessage = row.messageID;
  if (in.withRecord) {
    const auto contact = db->object<Contact>(in.chatUserJid);
    if (!contact) return saved;
    saved.message = DatabaseUtils::getChatMessage(*db, row, contact).chatMessage;
  }
  saved.row = std::move(row);
  return saved;
}

std::optional<ChatMessage> MessageHandler::saveMessage(const std::string& chatUserJid, const std::string& time,
                                                       const MessageDetail& messageDetail,
                                                       const std::optional<std::string>& messageId,
                                                       const std::optional<std::string>& senderJid, bool isOutgoing,
                                                       bool isCarbon, std::optional<DeliveryStatus> deliveryStatus,
                                                       bool isRecalled, bool isFavorite) {
  Incoming in{chatUserJid, time,     messageDetail,  messageId,  senderJid,
              isOutgoing,  isCarbon, deliveryStatus, isRecalled, isFavorite};
  return storeMessage(in, RefreshRule{.sameChatAndSenderOnly = true, .keepRemovalFlags = false}).message;
}

}  // namespace quorvane
