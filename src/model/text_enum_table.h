// The table behind an enumeration with raw texts: one row per case with its raw text and its
// description (or case name), looked up both ways. Texts are matched exactly, case-sensitively.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::model {

template <class E>
struct TextCase {
  E value;
  std::string_view raw;
  std::string_view desc;
};

template <class E, std::size_t N>
constexpr std::string_view rawOf(const std::array<TextCase<E>, N>& table, E v) {
  for (const auto& c : table)
    if (c.value == v) return c.raw;
  return {};
}

// The description of a case; "unknown" for a value outside the table.
template <class E, std::size_t N>
constexpr std::string_view descOf(const std::array<TextCase<E>, N>& table, E v) {
  for (const auto& c : table)
    if (c.value == v) return c.desc;
  return "unknown";
}

template <class E, std::size_t N>
constexpr std::optional<E> caseOf(const std::array<TextCase<E>, N>& table, std::string_view raw) {
  for (const auto& c : table)
    if (c.raw == raw) return c.value;
  return std::nullopt;
}

}  // namespace quorvane::model

// Defines toRaw(E) and fromRaw<E>(std::string_view) over a table of TextCase<E> (in a .cpp inside
// namespace quorvane).
#define QOR_TEXT_ENUM(E, table)                                                         \
  std::string toRaw(E v) { return std::string(::quorvane::model::rawOf(table, v)); }   \
  template <>                                                                           \
  std::optional<E> fromRaw<E>(std::string_view raw) { return ::quorvane::model::caseOf(table, raw); }
