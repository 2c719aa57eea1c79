/*
 * Keeps process-wide tallies of commits, flushes and busy waits in atomics that any thread may
 * bump or read. Relaxed order is enough because no other data is published through them.
 */
#include "database/commit_counter.h"

#include <sqlite3.h>

#include <atomic>

namespace quorvane::database {

namespace {

std::atomic<std::uint64_t> commits{0};
std::atomic<bool> refusing{false};
std::atomic<std::uint64_t> flushes{0};
std::atomic<std::uint64_t> busyHandlerCalls{0};

// A write transaction is committing (a nonzero answer turns it into a rollback).
int onCommit(void*) {
  // Leaving before the increment keeps a refused commit out of the tally.
  if (refusing.load(std::memory_order_relaxed)) return 1;
  commits.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

// SQLite keeps one commit hook per connection, so this replaces an earlier one and a repeated call
// does not count twice.
void countCommits(sqlite3* handle) { sqlite3_commit_hook(handle, onCommit, nullptr); }

std::uint64_t committedWrites() { return commits.load(std::memory_order_relaxed); }

void countFlush() { flushes.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t logFlushes() { return flushes.load(std::memory_order_relaxed); }

void countBusyWait() { busyHandlerCalls.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t busyWaits() { return busyHandlerCalls.load(std::memory_order_relaxed); }

void refuseCommits(bool refuse) { refusing.store(refuse, std::memory_order_relaxed); }

}  // namespace quorvane::database
