// The local notification of a message received on the stream, in two steps: whether it may be
// shown, decided where the message was stored (any thread: it reads the store and the settings),
// and the host's LocalNotificationDelegate told on the main queue. ChatManager::showLocalNotification
// takes both steps at once.
#pragma once

#include <string>

#include "quorvane/chat_message.h"

namespace quorvane::chatnotices {

// The message may be announced: not the user's own, the chat neither muted nor (while archived
// chats are kept) archived, pop-ups and local notifications on. `groupJid` empty: one-to-one.
bool mayShow(const ChatMessage& message, const std::string& groupJid);
// Tells the host's LocalNotificationDelegate (main queue), once mayShow said yes.
void show(const ChatMessage& message, const std::string& groupJid);

}  // namespace quorvane::chatnotices
