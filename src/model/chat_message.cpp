#include "quorvane/chat_message.h"

#include "quorvane/qor_utils_jid.h"

namespace quorvane {

ChatMessage::ChatMessage() : messageSentTime(QorUtils::getTimeInMillis()) {}

ReplyParentChatMessage::ReplyParentChatMessage() : messageSentTime(QorUtils::getTimeInMillis()) {}

}  // namespace quorvane
