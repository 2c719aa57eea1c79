// The floor of the cold-start benchmark (bench/cold_start.cpp): a program that links only SQLite
// and opens the chat database the library's host opened under the same device root (argv[1]),
// in the same journal mode, and reads its schema; then writes the same line as the host
// (cold_start_host/ready_line.h).
#include <sqlite3.h>

#include <string>

#include "cold_start_host/ready_line.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string file = std::string(argv[1]) + "/AppGroups/group.com.example.bench/QorDatabase/quorvane.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return 3;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return 4;
  qorbench::writeReadyLine();
  sqlite3_close(db);
  return 0;
}
