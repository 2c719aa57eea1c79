// Stored rows copied as raw SQL inserts, for the baselines that write "the same rows" a library
// path wrote: rows read back once from the tables it writes (every row with a text column holding
// a marker, the template's message id prefix), then inserted again with the marker renamed.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qorbench {

struct StoredRow {
  std::string table;
  std::vector<std::string> columns;
  std::vector<sqlite3_value*> values;  // owned (sqlite3_value_dup)
};

inline std::vector<StoredRow> rowsContaining(sqlite3* db, std::initializer_list<const char*> tables,
                                             const std::string& marker) {
  std::vector<StoredRow> rows;
  for (const char* table : tables) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + std::string(table) + "\"").c_str(), -1, &stmt, nullptr) !=
        SQLITE_OK)
      std::abort();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      bool ours = false;
      for (int c = 0; c < sqlite3_column_count(stmt) && !ours; ++c) {
        if (sqlite3_column_type(stmt, c) != SQLITE_TEXT) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        ours = std::string_view(text).find(marker) != std::string_view::npos;
      }
      if (!ours) continue;
      StoredRow row{table, {}, {}};
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        row.columns.emplace_back(sqlite3_column_name(stmt, c));
        row.values.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, c)));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
  }
  return rows;
}

inline void freeRows(std::vector<StoredRow>& rows) {
  for (auto& row : rows)
    for (auto* v : row.values) sqlite3_value_free(v);
  rows.clear();
}

// "INSERT" or "INSERT OR REPLACE" of the row's columns, prepared once.
inline sqlite3_stmt* prepareInsert(sqlite3* db, const StoredRow& row, const char* verb = "INSERT") {
  std::string cols, params;
  for (std::size_t c = 0; c < row.columns.size(); ++c) {
    cols += (c ? ", \"" : "\"") + row.columns[c] + "\"";
    params += (c ? ", ?" : "?") + std::to_string(c + 1);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, (std::string(verb) + " INTO \"" + row.table + "\" (" + cols + ") VALUES (" + params + ")").c_str(),
                         -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    std::abort();
  return stmt;
}

// Binds the row's values, `marker` replaced by `renamed` in text; a receipt's own key (which does
// not contain its message id) gets `renamed` in front.
inline void bindRenamed(sqlite3_stmt* stmt, const StoredRow& row, const std::string& marker,
                        const std::string& renamed) {
  for (std::size_t c = 0; c < row.values.size(); ++c) {
    sqlite3_value* v = row.values[c];
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
      sqlite3_bind_value(stmt, static_cast<int>(c + 1), v);
      continue;
    }
    std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + renamed.size()))
      text.replace(at, marker.size(), renamed);
    if (row.columns[c] == "receiptId") text = renamed + text;
    sqlite3_bind_text(stmt, static_cast<int>(c + 1), text.c_str(), -1, SQLITE_TRANSIENT);
  }
}

// Writes the row once more through its prepared insert, `marker` replaced by `renamed` (a
// baseline's raw insert); a failed step ends the benchmark.
inline void insertRenamed(sqlite3_stmt* stmt, const StoredRow& row, const std::string& marker,
                          const std::string& renamed) {
  bindRenamed(stmt, row, marker, renamed);
  if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
  sqlite3_reset(stmt);
}

}  // namespace qorbench
