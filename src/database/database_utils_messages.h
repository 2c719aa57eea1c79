// DatabaseUtils, message rows: a stored message with its parts and reply parent as a ChatMessage
// and its two payloads (database/database_utils.h says what every conversion shares).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "quorvane/backup_records.h"
#include "quorvane/chat_message.h"
#include "quorvane/group_records.h"
#include "quorvane/message_body.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"
#include "quorvane/report_message.h"

namespace quorvane {

namespace DatabaseUtils {


// The three shapes of one stored message.
struct ChatMessageConversion {
  ChatMessage chatMessage;
  MessageDetail messageDetail;
  MessageBody messageBody;
};

// ---- message rows ----

// One stored message with its part, its reply parent and its sender names. `contact` is the row of
// the chat's peer; it is used only for one-to-one messages (group senders are looked up here).
ChatMessageConversion getChatMessage(DatabaseInstance& db, const Message& message,
                                     const std::optional<Contact>& contact);
// A page of stored messages, in order, with the message store's choice of contact row (the chat's
// peer, looked up as RosterManager::getContactRow does). Contacts, cards, parts and reply parents
// are read with one query each for the whole page.
std::vector<ChatMessage> getChatMessages(DatabaseInstance& db, const std::vector<Message>& messages);
// The same, keeping the payloads too.
std::vector<ChatMessageConversion> getChatMessageConversions(DatabaseInstance& db,
                                                             const std::vector<Message>& messages);

// True when the row's chat kind is "groupchat".
bool isGroupMessage(const Message& message);

// The message the row replies to, taken only from the row's own chat; null when there is none,
// when it belongs to another chat, or when the card of its chat is not stored.
std::shared_ptr<ReplyParentChatMessage> getReplyParentChatMessage(DatabaseInstance& db, const Message& message);

// ---- payloads from a ChatMessage ----

MessageDetail getMessageDetail(const ChatMessage& message);
MessageBody getMessageBody(const ChatMessage& message);

}  // namespace DatabaseUtils

}  // namespace quorvane
