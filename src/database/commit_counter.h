// The commits of the chat and call-log databases' connections, counted as SQLite makes them (its
// commit hook): each one is one flush of the write-ahead log, as the files are synchronous FULL.
// For the tests and benchmarks that count flushes per operation rather than time them, and for
// tests that need a commit to fail.
#pragma once

#include <cstdint>

struct sqlite3;

namespace quorvane::database {

// Counts every commit of the connection from now on (also a write a statement makes alone).
void countCommits(sqlite3* handle);

// How many commits the counted connections have made in this process.
std::uint64_t committedWrites();

// While set, every commit of a counted connection fails and SQLite rolls the transaction back
// (as a full disk or a lost file would make it): for tests of what must not follow a lost write.
void refuseCommits(bool refuse);

}  // namespace quorvane::database
