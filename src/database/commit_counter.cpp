#include "database/commit_counter.h"

#include <sqlite3.h>

#include <atomic>

namespace quorvane::database {

namespace {

std::atomic<std::uint64_t> commits{0};
std::atomic<bool> refusing{false};

// A write transaction is committing (a nonzero answer turns it into a rollback).
int onCommit(void*) {
  if (refusing.load(std::memory_order_relaxed)) return 1;
  commits.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

void countCommits(sqlite3* handle) { sqlite3_commit_hook(handle, onCommit, nullptr); }

std::uint64_t committedWrites() { return commits.load(std::memory_order_relaxed); }

void refuseCommits(bool refuse) { refusing.store(refuse, std::memory_order_relaxed); }

}  // namespace quorvane::database
