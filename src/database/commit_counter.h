// The commits of the chat and call-log databases' connections, counted as SQLite makes them (its
// commit hook), and the flushes of their write-ahead logs (a commit flushes only when its
// transaction asked for it: Connection::requireFlush). For the tests and benchmarks that count
// commits and flushes per operation rather than time them, for tests that need a commit to fail,
// and for the busy handler's waits (the process's own connections never wait there).
#pragma once

#include <cstdint>

struct sqlite3;

namespace quorvane::database {

// Counts every commit of the connection from now on (also a write a statement makes alone).
void countCommits(sqlite3* handle);

// How many commits the counted connections have made in this process.
std::uint64_t committedWrites();

// One flush of a write-ahead log after a commit (Connection counts it).
void countFlush();
// How many flushes of the write-ahead log the process's connections made after their commits
// (SQLite's own flushes at a checkpoint are not counted).
std::uint64_t logFlushes();

// One call of SQLite's busy handler (a connection found the file locked by another connection:
// of another process, as this process's writers take turns on the file's write lock).
void countBusyWait();
std::uint64_t busyWaits();

// While set, every commit of a counted connection fails and SQLite rolls the transaction back
// (as a full disk or a lost file would make it): for tests of what must not follow a lost write.
void refuseCommits(bool refuse);

}  // namespace quorvane::database
