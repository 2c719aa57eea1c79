// The chat database's schema version, its migration ladder and its compaction rule.
#pragma once

#include <cstdint>

#include "database/database_configuration.h"

namespace quorvane::database {

inline constexpr std::uint64_t kSchemaVersion = 10;

// The ladder: the file's old version selects the first step; it and every later step run.
void migrateSchema(Migration& migration, std::uint64_t oldSchemaVersion);

// Compact at first open when the file is larger than 100 MiB and less than half of it is in use.
bool shouldCompactDatabase(std::uint64_t totalBytes, std::uint64_t usedBytes);

}  // namespace quorvane::database
