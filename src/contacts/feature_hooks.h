// What the contacts, messaging and groups layers ask of the features above them, which register
// each hook when the program starts (a static registration beside the code that answers it, which
// every program linking the library links: see QOR_REGISTRATION_SYMBOLS in CMakeLists.txt): the
// group service's profile request (src/groups/group_manager.cpp), and the chat facade's local
// notification, session reset and logout announcement (src/chat/chat_manager.cpp). A hook asked
// for before it is registered logs that and does nothing. Any thread; a hook runs on the caller's
// thread.
#pragma once

#include <functional>
#include <string>

#include "quorvane/chat_message.h"

namespace quorvane::featurehooks {

// Asks the server for a group's profile and stores it (GroupManager::getGroupProfile with the
// server asked and no update announced); the answer is only logged by the caller's `done`.
using GroupProfileFetch = std::function<void(const std::string& groupJid, std::function<void(bool ok)> done)>;
void setGroupProfileFetch(GroupProfileFetch hook);
void fetchGroupProfile(const std::string& groupJid, std::function<void(bool ok)> done);

// The chat facade's local notification of a received message (ChatManager::showLocalNotification).
using LocalNotification = std::function<void(const ChatMessage& message, const std::string& groupJid, bool isFromPush)>;
void setLocalNotification(LocalNotification hook);
void showLocalNotification(const ChatMessage& message, const std::string& groupJid, bool isFromPush);

// After the account was deleted on the server: the chat facade's reset of everything the device
// keeps (ChatManager::resetSDKData), then, on the main queue, the host's logout delegate.
using Step = std::function<void()>;
void setSessionReset(Step hook);
void resetSession();
void setLogoutAnnouncement(Step hook);
void announceLogout();

}  // namespace quorvane::featurehooks
