// The commits of the chat and call-log databases' connections, counted as SQLite makes them (its
// commit hook): each one is one flush of the write-ahead log, as the files are synchronous FULL.
// For the tests and benchmarks that count flushes per operation rather than time them.
#pragma once

#include <cstdint>

struct sqlite3;

namespace quorvane::database {

// Counts every commit of the connection from now on (also a write a statement makes alone).
void countCommits(sqlite3* handle);

// How many commits the counted connections have made in this process.
std::uint64_t committedWrites();

}  // namespace quorvane::database
