// The typed layer's description of a stored type: its table (named as the type), its columns
// (named as its fields, in declaration order), its primary key and its links. Each stored type
// specialises RowSchema<T> (stored_rows.h); the SQL for it is generated once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "database/object_id.h"
#include "database/sqlite_connection.h"

namespace quorvane {

// Base of every stored row: remembers which stored row (if any) the object was read from or
// written to. An unstored object (fresh from its constructor) has none.
class StoredObject {
 public:
  bool isStored() const { return rowId_ != 0; }

 private:
  friend class DatabaseInstance;
  std::int64_t rowId_ = 0;
};

namespace database {

// Tag of the constructor a stored type may offer for a row about to be read: reading overwrites
// every column, so the defaults that cost (settings reads, the clock, random ids) are skipped.
struct ForReading {};

// An empty row to read a stored row into.
template <class T>
T blankRow() {
  if constexpr (std::is_constructible_v<T, ForReading>) {
    return T(ForReading{});
  } else {
    return T();
  }
}

enum class ColumnRole { plain, primaryKey, link };

template <class Row, class Field>
struct Column {
  const char* name;
  Field Row::*member;
  ColumnRole role;
  const char* linkTarget;  // stored type a link refers to
};

template <class Row, class Field>
constexpr Column<Row, Field> field(const char* name, Field Row::*member) {
  return {name, member, ColumnRole::plain, nullptr};
}
template <class Row, class Field>
constexpr Column<Row, Field> primaryKey(const char* name, Field Row::*member) {
  return {name, member, ColumnRole::primaryKey, nullptr};
}
// A link holds the primary key of the row it refers to; absent when it refers to nothing.
template <class Row>
constexpr Column<Row, std::optional<std::string>> link(const char* name, std::optional<std::string> Row::*member,
                                                        const char* target) {
  return {name, member, ColumnRole::link, target};
}

// Specialised for each stored type: `static constexpr const char* name` and
// `static constexpr auto columns` (a tuple of Column).
template <class Row>
struct RowSchema;

// How a field type is stored.
template <class F>
struct FieldTraits;

template <>
struct FieldTraits<std::string> {
  static constexpr const char* ddl = "TEXT NOT NULL DEFAULT ''";
  static void bind(Statement& s, int i, const std::string& v) { s.bindText(i, v); }
  static std::string read(const Statement& s, int c) { return s.columnText(c); }
  static SqlValue value(const std::string& v) { return v; }
};
template <>
struct FieldTraits<std::optional<std::string>> {
  static constexpr const char* ddl = "TEXT";
  static void bind(Statement& s, int i, const std::optional<std::string>& v) { s.bindOptionalText(i, v); }
  static std::optional<std::string> read(const Statement& s, int c) { return s.columnOptionalText(c); }
  static SqlValue value(const std::optional<std::string>& v) {
    return v ? SqlValue(*v) : SqlValue(nullptr);
  }
};
template <>
struct FieldTraits<bool> {
  static constexpr const char* ddl = "INTEGER NOT NULL DEFAULT 0";
  static void bind(Statement& s, int i, bool v) { s.bindInt(i, v ? 1 : 0); }
  static bool read(const Statement& s, int c) { return s.columnInt(c) != 0; }
};
template <>
struct FieldTraits<std::int64_t> {
  static constexpr const char* ddl = "INTEGER NOT NULL DEFAULT 0";
  static void bind(Statement& s, int i, std::int64_t v) { s.bindInt(i, v); }
  static std::int64_t read(const Statement& s, int c) { return s.columnInt(c); }
};
template <>
struct FieldTraits<std::int32_t> {
  static constexpr const char* ddl = "INTEGER NOT NULL DEFAULT 0";
  static void bind(Statement& s, int i, std::int32_t v) { s.bindInt(i, v); }
  static std::int32_t read(const Statement& s, int c) {
    std::int64_t v = s.columnInt(c);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
  }
};
template <>
struct FieldTraits<double> {
  static constexpr const char* ddl = "REAL NOT NULL DEFAULT 0";
  static void bind(Statement& s, int i, double v) { s.bindDouble(i, v); }
  static double read(const Statement& s, int c) { return s.columnDouble(c); }
};
template <>
struct FieldTraits<std::optional<Bytes>> {
  static constexpr const char* ddl = "BLOB";
  static void bind(Statement& s, int i, const std::optional<Bytes>& v) { s.bindOptionalBytes(i, v); }
  static std::optional<Bytes> read(const Statement& s, int c) { return s.columnOptionalBytes(c); }
};
template <>
struct FieldTraits<ObjectId> {
  static constexpr const char* ddl = "TEXT NOT NULL DEFAULT ''";
  static void bind(Statement& s, int i, const ObjectId& v) { s.bindText(i, v.stringValue()); }
  static ObjectId read(const Statement& s, int c) {
    return ObjectId::fromString(s.columnText(c)).value_or(ObjectId());
  }
  static SqlValue value(const ObjectId& v) { return v.stringValue(); }
};

inline std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

template <class Row, class Fn>
void forEachColumn(Fn&& fn) {
  std::apply([&](const auto&... column) { (fn(column), ...); }, RowSchema<Row>::columns);
}

template <class Row>
constexpr std::size_t columnCount() {
  return std::tuple_size_v<std::decay_t<decltype(RowSchema<Row>::columns)>>;
}

// Name of the primary-key column.
template <class Row>
const char* primaryKeyName() {
  const char* name = nullptr;
  forEachColumn<Row>([&](const auto& c) {
    if (c.role == ColumnRole::primaryKey) name = c.name;
  });
  return name;
}

template <class Row>
SqlValue primaryKeyValue(const Row& row) {
  SqlValue value;
  forEachColumn<Row>([&](const auto& c) {
    if constexpr (requires { FieldTraits<std::decay_t<decltype(row.*(c.member))>>::value(row.*(c.member)); }) {
      if (c.role == ColumnRole::primaryKey) value = FieldTraits<std::decay_t<decltype(row.*(c.member))>>::value(row.*(c.member));
    }
  });
  return value;
}

// Name of the column of a member (for link queries); nullptr when it is not a column.
template <class Row, class Field>
const char* columnName(Field Row::*member) {
  const char* name = nullptr;
  forEachColumn<Row>([&](const auto& c) {
    if constexpr (std::is_same_v<std::decay_t<decltype(c.member)>, Field Row::*>) {
      if (c.member == member) name = c.name;
    }
  });
  return name;
}

// Binds every column of the row to parameters first, first+1, ...
template <class Row>
void bindColumns(Statement& stmt, const Row& row, int first) {
  int index = first;
  forEachColumn<Row>([&](const auto& c) {
    using F = std::decay_t<decltype(row.*(c.member))>;
    FieldTraits<F>::bind(stmt, index++, row.*(c.member));
  });
}

// Reads every column from result columns first, first+1, ...
template <class Row>
void readColumns(const Statement& stmt, Row& row, int first) {
  int index = first;
  forEachColumn<Row>([&](const auto& c) {
    using F = std::decay_t<decltype(row.*(c.member))>;
    row.*(c.member) = FieldTraits<F>::read(stmt, index++);
  });
}

// The column definitions of a table.
struct ColumnInfo {
  std::string name;
  std::string ddl;
  bool primaryKey;
  const char* linkTarget;
};

struct TableInfo {
  std::string name;
  std::vector<ColumnInfo> columns;
};

template <class Row>
TableInfo tableInfo() {
  TableInfo info{RowSchema<Row>::name, {}};
  forEachColumn<Row>([&](const auto& c) {
    using F = std::decay_t<decltype(std::declval<Row>().*(c.member))>;
    info.columns.push_back({c.name, FieldTraits<F>::ddl, c.role == ColumnRole::primaryKey,
                            c.role == ColumnRole::link ? c.linkTarget : nullptr});
  });
  return info;
}

// Generated statements of one stored type, built once per process.
struct RowSql {
  std::string columnList;   // "a","b",...
  std::string insert;       // keeps a stored row with the same key untouched
  std::string updateByRowId;
  std::string updateByKey;
  std::string upsert;       // insert, or every column but the key set on the stored row; its rowid
  // upsertRows[k]: the upsert of 2^k rows in one statement, no rowid answered (as many sizes as
  // keep a statement within 999 parameters and 128 rows; none without a key).
  std::vector<std::string> upsertRows;
  std::string setByKey;     // every column but the key, by key; columns bound by their own numbers
  std::string select;       // SELECT rowid, columns FROM table
  std::string selectByKey;
  std::string deleteByRowId;
  std::string deleteByKey;
  std::string existsByRowIdAndKey;
  std::string deleteAll;
  std::string countAll;
};

RowSql makeRowSql(const TableInfo& info);

template <class Row>
const RowSql& rowSql() {
  // Never destroyed: a queue's block may still run a statement while the process exits.
  static const RowSql& sql = *new RowSql(makeRowSql(tableInfo<Row>()));
  return sql;
}

}  // namespace database
}  // namespace quorvane
