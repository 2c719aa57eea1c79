// The filters and order of the recent-chat lists, shared by the store's list reads and counts.
#pragma once

#include <optional>
#include <string>

#include "database/database_instance.h"

namespace quorvane::recent_queries {

// Pinned first (latest pin on top), then newest first; equal times by JID.
inline constexpr database::SqlText kListOrder = "\"pinnedTime\" DESC, \"time\" DESC, \"jid\"";

inline database::Query pageQuery(double before, const std::optional<std::string>& lastJid) {
  if (before == 0) return database::Query("\"isArchive\" = 0");
  database::SqlValue jid = lastJid ? database::SqlValue(*lastJid) : database::SqlValue(nullptr);
  return database::Query(
      "\"isArchive\" = 0 AND \"pinnedTime\" = 0 AND "
      "(\"time\" < ?1 OR (\"time\" = ?1 AND ?2 IS NOT NULL AND \"jid\" > ?2))",
      {before, jid});
}

}  // namespace quorvane::recent_queries
