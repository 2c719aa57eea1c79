#include "database/commit_counter.h"

#include <sqlite3.h>

#include <atomic>

namespace quorvane::database {

namespace {

std::atomic<std::uint64_t> commits{0};

// A write transaction is committing (a nonzero answer would turn it into a rollback).
int onCommit(void*) {
  commits.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

void countCommits(sqlite3* handle) { sqlite3_commit_hook(handle, onCommit, nullptr); }

std::uint64_t committedWrites() { return commits.load(std::memory_order_relaxed); }

}  // namespace quorvane::database
