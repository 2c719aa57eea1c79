// What the database layer takes from its neighbours, gathered here so each has one place:
// the folders of the database, the current user for new message rows, and the log line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::database {

// The base folder of the chat database: the application-group container when
// QorConstants::suiteName() is non-empty after trimming and the container exists, else the
// Documents folder.
std::optional<std::filesystem::path> baseDirectory();
// The Documents folder, where the database lives without an application group.
std::optional<std::filesystem::path> documentsDirectory();
// The container of the application group named by QorConstants::suiteName().
std::optional<std::filesystem::path> appGroupContainer();
// The application-group id trimmed of white space and line ends.
std::string trimmedSuiteName();
// The folder part of QorConstants::dbPathExtension() (text before the first "/").
std::string databaseDirectoryName();

// The current user's JID and display name, read at each call (new Message rows carry them).
std::string currentUserJid();
std::string currentUserName();

// A QorLog::DLog line of the database (param1 tags the flow, param2 is the text); always on.
void dbLog(std::string_view param1, std::string_view param2);
// Tests watch the log lines through this; an empty function removes the observer.
void setDbLogObserverForTesting(std::function<void(std::string_view, std::string_view)> observer);

}  // namespace quorvane::database
