// The field-rule helper behind every JSON form of the model records.
//
// A record's JSON form is one table, `Schema<R>::fields()`: for each field its key, the member,
// when the key is written and what reading it requires. `writeRecord` and `readRecord` walk that
// table; a value's own coding is `Codec<T>`. Inside the library, code that already holds a parsed
// nlohmann::json uses `toJsonValue` / `fromJsonValue`; the text functions of
// quorvane/json_coding.h wrap them for the host.
//
// Reading throws `DecodeFailure` internally; it never leaves the model layer (fromJsonValue and
// decodeJson catch it).
#pragma once

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"

namespace quorvane::model {

using Json = nlohmann::json;

// When a key is written.
enum class Write {
  always,       // always; an absent optional value as JSON null
  whenSet,      // only when the value is present
  unlessEmpty,  // left out when the value equals the empty text; otherwise as `always`
};

// What reading a key requires.
enum class Read {
  required,  // present, not null, of its type
  optional,  // missing or null gives absent (a non-optional member keeps its default); a value must be of its type
  lenient,   // missing, null or of another type: absent
};

struct DecodeFailure : std::exception {
  std::string key;
  std::string reason;
  DecodeFailure(std::string k, std::string r) : key(std::move(k)), reason(std::move(r)) {}
  const char* what() const noexcept override { return "json decode failure"; }
};
struct EncodeFailure : std::exception {
  std::string key;
  explicit EncodeFailure(std::string k) : key(std::move(k)) {}
  const char* what() const noexcept override { return "json encode failure"; }
};

[[noreturn]] inline void fail(std::string key, std::string reason) {
  throw DecodeFailure(std::move(key), std::move(reason));
}

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Write write;
  Read read;
};
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Write w = Write::always, Read r = Read::required) {
  return {key, member, w, r};
}

// The common rule of an optional field: written only when present; missing or null reads as absent.
template <class R, class M>
constexpr Field<R, M> optionalField(std::string_view key, M R::*member) {
  return {key, member, Write::whenSet, Read::optional};
}

// Specialised for every record: `static auto fields()` (a tuple of Field) and optionally
// `static R make()` (the record a reading starts from) and `static void check(const Json&)`.
template <class R>
struct Schema;

template <class R, class = void>
struct HasSchema : std::false_type {};
template <class R>
struct HasSchema<R, std::void_t<decltype(Schema<R>::fields())>> : std::true_type {};

template <class T, class = void>
struct Codec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {
  using type = T;
};

// Numbers: a whole JSON number in range for integers, any finite JSON number for doubles.
template <class I>
I readInteger(const Json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    const auto v = j.get<std::int64_t>();
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) fail("", "number out of range");
    return static_cast<I>(v);
  }
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) fail("", "number out of range");
    return static_cast<I>(v);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) fail("", "not a whole number");
    // 2^63 itself is not representable as int64; compare against the exact power of two.
    if (d < static_cast<double>(std::numeric_limits<I>::min()) ||
        d >= -static_cast<double>(std::numeric_limits<I>::min()))
      fail("", "number out of range");
    return static_cast<I>(d);
  }
  fail("", "wrong type");
}

template <>
struct Codec<std::string> {
  static Json write(const std::string& v) { return v; }
  static std::string read(const Json& j) {
    if (!j.is_string()) fail("", "wrong type");
    return j.get<std::string>();
  }
};
template <>
struct Codec<bool> {
  static Json write(bool v) { return v; }
  static bool read(const Json& j) {
    if (!j.is_boolean()) fail("", "wrong type");
    return j.get<bool>();
  }
};
template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static Json write(F v) {
    if (!std::isfinite(v)) throw EncodeFailure("");
    return static_cast<double>(v);
  }
  static F read(const Json& j) {
    if (!j.is_number()) fail("", "wrong type");
    const double d = j.get<double>();
    if constexpr (std::is_same_v<F, float>) {
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) fail("", "number out of range");
    }
    return static_cast<F>(d);
  }
};
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Json write(I v) { return static_cast<std::int64_t>(v); }
  static I read(const Json& j) { return readInteger<I>(j); }
};
template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  using RawType = decltype(toRaw(std::declval<E>()));
  static Json write(E v) { return toRaw(v); }
  static E read(const Json& j) {
    std::optional<E> v;
    if constexpr (std::is_same_v<RawType, std::string>) {
      if (!j.is_string()) fail("", "wrong type");
      v = fromRaw<E>(std::string_view(j.get_ref<const std::string&>()));
    } else {
      const auto raw = readInteger<std::int64_t>(j);
      // Checked before narrowing, so that 2^32 + 4 is not taken for 4.
      if (raw >= std::numeric_limits<int>::min() && raw <= std::numeric_limits<int>::max())
        v = fromRaw<E>(static_cast<int>(raw));
    }
    if (!v) fail("", "unknown raw value");
    return *v;
  }
};
template <class T>
struct Codec<std::vector<T>> {
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
  static std::vector<T> read(const Json& j) {
    if (!j.is_array()) fail("", "wrong type");
    std::vector<T> out;
    out.reserve(j.size());
    std::size_t i = 0;
    for (const auto& e : j) {
      try {
        out.push_back(Codec<T>::read(e));
      } catch (DecodeFailure& f) {
        f.key = "[" + std::to_string(i) + "]" + (f.key.empty() || f.key[0] == '[' ? "" : ".") + f.key;
        throw;
      }
      ++i;
    }
    return out;
  }
};

template <class R>
Json writeRecord(const R& r);
template <class R>
R readRecord(const Json& j);

template <class R>
struct Codec<R, std::enable_if_t<HasSchema<R>::value>> {
  static Json write(const R& v) { return writeRecord(v); }
  static R read(const Json& j) { return readRecord<R>(j); }
};

// Values held by shared reference: a null pointer is an absent value.
template <class T>
struct Codec<std::shared_ptr<T>> {
  static Json write(const std::shared_ptr<T>& v) { return Codec<T>::write(*v); }
  static std::shared_ptr<T> read(const Json& j) { return std::make_shared<T>(Codec<T>::read(j)); }
};

// A list entry that may be null: null reads (and an absent value writes) as JSON null.
template <class T>
struct Codec<std::optional<T>> {
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  static std::optional<T> read(const Json& j) {
    if (j.is_null()) return std::nullopt;
    return Codec<T>::read(j);
  }
};

inline std::string joinKey(std::string_view key, const std::string& inner) {
  if (inner.empty()) return std::string(key);
  if (inner[0] == '[') return std::string(key) + inner;
  return std::string(key) + "." + inner;
}

template <class M>
bool isPresent(const M& m) {
  if constexpr (IsOptional<M>::value) return m.has_value();
  else if constexpr (IsShared<M>::value) return m != nullptr;
  else return true;
}
template <class M>
auto& valueOf(const M& m) {
  if constexpr (IsOptional<M>::value || IsShared<M>::value) return *m;
  else return m;
}
template <class M>
struct ValueType {
  using type = M;
};
template <class T>
struct ValueType<std::optional<T>> {
  using type = T;
};
template <class T>
struct ValueType<std::shared_ptr<T>> {
  using type = std::shared_ptr<T>;
};

template <class R, class M>
void writeField(Json& out, const R& r, const Field<R, M>& f) {
  const M& m = r.*(f.member);
  if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (f.write == Write::unlessEmpty && m && m->empty()) return;
  }
  if (!isPresent(m)) {
    if (f.write == Write::always || f.write == Write::unlessEmpty) out[std::string(f.key)] = nullptr;
    return;
  }
  try {
    if constexpr (IsShared<M>::value) out[std::string(f.key)] = Codec<M>::write(m);
    else out[std::string(f.key)] = Codec<typename ValueType<M>::type>::write(valueOf(m));
  } catch (EncodeFailure& e) {
    e.key = joinKey(f.key, e.key);
    throw;
  }
}

template <class R, class M>
void readField(const Json& in, R& r, const Field<R, M>& f) {
  M& m = r.*(f.member);
  const auto it = in.find(f.key);
  const bool missing = it == in.end() || it->is_null();
  auto setAbsent = [&] {
    if constexpr (IsOptional<M>::value) m = std::nullopt;
    else if constexpr (IsShared<M>::value) m = nullptr;
  };
  if (missing) {
    if (f.read == Read::required) fail(std::string(f.key), it == in.end() ? "missing key" : "missing value");
    setAbsent();
    return;
  }
  try {
    if constexpr (IsShared<M>::value) m = Codec<M>::read(*it);
    else m = Codec<typename ValueType<M>::type>::read(*it);
  } catch (DecodeFailure& e) {
    if (f.read == Read::lenient) {
      setAbsent();
      return;
    }
    e.key = joinKey(f.key, e.key);
    throw;
  }
}

template <class R, class = void>
struct HasMake : std::false_type {};
template <class R>
struct HasMake<R, std::void_t<decltype(Schema<R>::make())>> : std::true_type {};

template <class R>
Json writeRecord(const R& r) {
  Json out = Json::object();
  std::apply([&](const auto&... f) { (writeField(out, r, f), ...); }, Schema<R>::fields());
  return out;
}

template <class R, class = void>
struct SnakeCaseKeys : std::false_type {};
template <class R>
struct SnakeCaseKeys<R, std::void_t<decltype(Schema<R>::snakeCaseKeys)>>
    : std::bool_constant<Schema<R>::snakeCaseKeys> {};

Json convertObjectKeysFromSnakeCase(const Json& object);

template <class R>
R readRecord(const Json& in) {
  if (!in.is_object()) fail("", "wrong type");
  // Records read from the server match their keys after conversion from snake case.
  const Json converted = SnakeCaseKeys<R>::value ? convertObjectKeysFromSnakeCase(in) : Json();
  const Json& j = SnakeCaseKeys<R>::value ? converted : in;
  R r = [] {
    if constexpr (HasMake<R>::value) return Schema<R>::make();
    else return R{};
  }();
  std::apply([&](const auto&... f) { (readField(j, r, f), ...); }, Schema<R>::fields());
  return r;
}

// Parses text; fails with "invalid JSON" for malformed text or nesting deeper than the library reads.
Json parseJson(std::string_view text);
// Writes compact JSON: "/" unescaped, non-ASCII as UTF-8, invalid UTF-8 replaced.
std::string dumpJson(const Json& j);

// Converts a key from snake case ("message_id" -> "messageId", "messageID" unchanged).
std::string convertFromSnakeCase(std::string_view key);

inline void report(JsonDecodeError* error, const DecodeFailure& f) {
  if (error) *error = JsonDecodeError{f.key, f.reason};
}

// Reads a record from an already parsed value; never throws.
template <class T>
std::optional<T> fromJsonValue(const Json& j, JsonDecodeError* error = nullptr) {
  try {
    return Codec<T>::read(j);
  } catch (const DecodeFailure& f) {
    report(error, f);
  } catch (const std::exception&) {
    if (error) *error = JsonDecodeError{"", "invalid value"};
  }
  return std::nullopt;
}

// Writes a record as a JSON value; std::nullopt for a value JSON cannot express.
template <class T>
std::optional<Json> toJsonValue(const T& v) {
  try {
    return Codec<T>::write(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane::model
