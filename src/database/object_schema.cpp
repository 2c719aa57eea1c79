#include "database/object_schema.h"

namespace quorvane::database {

namespace {

// The most rows and parameters of one multi-row upsert (999 is the least parameter limit SQLite
// has had).
constexpr std::size_t kMaxUpsertRows = 128;
constexpr std::size_t kMaxUpsertParameters = 999;

}  // namespace

RowSql makeRowSql(const TableInfo& info) {
  RowSql sql;
  const std::string table = "\"" + info.name + "\"";
  std::string key;
  std::string placeholders;
  std::string assignments;
  // The columns but the key, each bound to its own column's number, and the key's number.
  std::string setOthers;
  // The columns but the key, each taken from the row the insert would have added.
  std::string setOthersFromInsert;
  std::string keyNumber;
  int number = 0;
  for (const auto& column : info.columns) {
    ++number;
    if (column.primaryKey) {
      keyNumber = std::to_string(number);
    } else {
      setOthers += (setOthers.empty() ? "" : ", ") + ("\"" + column.name + "\" = ?" + std::to_string(number));
      setOthersFromInsert += (setOthersFromInsert.empty() ? "" : ", ") +
                             ("\"" + column.name + "\" = excluded.\"" + column.name + "\"");
    }
  }
  for (const auto& column : info.columns) {
    const std::string name = "\"" + column.name + "\"";
    if (column.primaryKey) key = name;
    if (!sql.columnList.empty()) {
      sql.columnList += ", ";
      placeholders += ", ";
      assignments += ", ";
    }
    sql.columnList += name;
    placeholders += "?";
    assignments += name + " = ?";
  }
  const std::string keyParam = std::to_string(info.columns.size() + 1);
  sql.insert = "INSERT INTO " + table + " (" + sql.columnList + ") VALUES (" + placeholders + ") ON CONFLICT DO NOTHING";
  sql.updateByRowId = "UPDATE " + table + " SET " + assignments + " WHERE rowid = ?" + keyParam;
  sql.updateByKey = "UPDATE " + table + " SET " + assignments + " WHERE " + key + " IS ?" + keyParam;
  // One statement for an insert-or-overwrite of a row whose key is not absent (an absent key is
  // not a conflict of the key's own index).
  if (!key.empty() && !setOthersFromInsert.empty())
    sql.upsert = "INSERT INTO " + table + " (" + sql.columnList + ") VALUES (" + placeholders + ") ON CONFLICT (" +
                 key + ") DO UPDATE SET " + setOthersFromInsert + " RETURNING rowid";
  if (!sql.upsert.empty()) {
    const std::string tail = " ON CONFLICT (" + key + ") DO UPDATE SET " + setOthersFromInsert;
    const std::size_t columns = info.columns.size();
    for (std::size_t rows = 1; rows <= kMaxUpsertRows && rows * columns <= kMaxUpsertParameters; rows *= 2) {
      std::string values;
      for (std::size_t r = 0; r < rows; ++r) values += (r == 0 ? "(" : ", (") + placeholders + ")";
      sql.upsertRows.push_back("INSERT INTO " + table + " (" + sql.columnList + ") VALUES " + values + tail);
    }
  }
  // The key is left out of the SET list: a key column assigned (even its own value) makes SQLite
  // rewrite its index entry and collect the rows first, since the loop would walk that index.
  if (!keyNumber.empty() && !setOthers.empty())
    sql.setByKey = "UPDATE " + table + " SET " + setOthers + " WHERE " + key + " IS ?" + keyNumber;
  sql.select = "SELECT rowid, " + sql.columnList + " FROM " + table;
  sql.selectByKey = sql.select + " WHERE " + key + " IS ?1";
  sql.deleteByRowId = "DELETE FROM " + table + " WHERE rowid = ?1";
  sql.deleteByKey = "DELETE FROM " + table + " WHERE " + key + " IS ?1";
  sql.existsByRowIdAndKey = "SELECT 1 FROM " + table + " WHERE rowid = ?1 AND " + key + " IS ?2";
  sql.deleteAll = "DELETE FROM " + table;
  sql.countAll = "SELECT count(*) FROM " + table;
  return sql;
}

}  // namespace quorvane::database
