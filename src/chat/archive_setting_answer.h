// The answer handler of the user-settings query (IQManager::getUserSettingsIQ): one function for
// ChatManager::getArchivedSettingsStatusFromServer and the work after login. Code:
// src/chat/chat_recents.cpp.
#pragma once

#include <optional>

#include "quorvane/error.h"
#include "quorvane/result.h"

namespace quorvane {

// Stores the answer's "data" in QorDefaults::isArchivedChatEnabled when it is a bool, whatever
// the success flag says (the XMPP layer puts the server's setting there); anything else changes
// nothing. Any queue; matches IqCompletion.
void storeArchiveSettingAnswer(bool success, std::optional<QorError> error, ResultDict answer);

}  // namespace quorvane
