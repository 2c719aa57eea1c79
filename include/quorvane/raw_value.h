// Raw (wire or stored) values of enumerations. Each enum gets a pair of free functions in
// namespace quorvane:
//   std::string toRaw(E value);                        (or int for integer enums)
//   template <> std::optional<E> fromRaw<E>(std::string_view raw);   (or fromRaw<E>(int))
// fromRaw answers std::nullopt for a value that names no case.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

template <class E>
std::optional<E> fromRaw(std::string_view raw);

template <class E>
std::optional<E> fromRaw(int raw);

}  // namespace quorvane
