// Each thread's open connections to files: the SQLite connections of the database layer and of
// the settings suites, one per file and kind, made and used by that thread alone (they are opened
// without SQLite's own mutex). A thread's connections close when the thread ends.
//
// A file closed for good (the device root given up, the chat database pointed elsewhere) has its
// connections closed on every thread: closeFile / closeUnder take them out of each thread's set.
// One its thread is not using is closed at once, on the closing thread (no thread holds it, and
// none can take it any more); one in use stays open until its last use on its own thread ends. A
// thread that asks again later opens a new one.
//
//   auto c = std::static_pointer_cast<Connection>(ThreadConnections::find(Kind::database, path));
//   if (!c) ThreadConnections::keep(Kind::database, path, c = std::make_shared<Connection>(path));
//   // use c; hold it (not a raw pointer) as long as it is used
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvane::platform {

class ThreadConnections {
 public:
  enum class Kind { database, settings };

  // The calling thread's connection of that kind to `file`, else nullptr.
  static std::shared_ptr<void> find(Kind kind, const std::string& file);
  // Keeps `connection` as the calling thread's one of that kind to `file` (replacing one kept before).
  static void keep(Kind kind, const std::string& file, std::shared_ptr<void> connection);
  // Drops the calling thread's connections of that kind.
  static void closeThisThread(Kind kind);

  // Drops every thread's connections to `file` / to the files under `folder`; returns how many.
  static std::size_t closeFile(const std::string& file);
  static std::size_t closeUnder(const std::filesystem::path& folder);
  // How many connections all threads keep (tests).
  static std::size_t countForTesting();
};

}  // namespace quorvane::platform
