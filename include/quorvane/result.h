// The shapes asynchronous operations complete with.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>

#include "quorvane/error.h"

namespace quorvane {

// The completion dictionary: text keys to values of any type. "message" holds a text for the
// host, "data" the result. Read values with get<T>(key), which answers nullptr when the key is
// missing or holds another type.
class ResultDict {
 public:
  ResultDict() = default;

  ResultDict& set(const std::string& key, std::any value) {
    values_[key] = std::move(value);
    return *this;
  }
  bool contains(const std::string& key) const { return values_.count(key) != 0; }
  void remove(const std::string& key) { values_.erase(key); }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }

  template <class T>
  const T* get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  const std::any* raw(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }

  // The text under "message", when there is one.
  std::optional<std::string> message() const {
    if (auto* s = get<std::string>("message")) return *s;
    return std::nullopt;
  }
  ResultDict& setMessage(std::string text) { return set("message", std::move(text)); }
  template <class T>
  const T* data() const { return get<T>("data"); }
  ResultDict& setData(std::any value) { return set("data", std::move(value)); }

  // The older accessor names, as thin wrappers over set/raw. getMessage() and getData() answer
  // a copy of the stored value; for a missing key they answer a Placeholder, which is none of
  // the value types a caller tests for (text, number, list, dictionary, record), so
  // `std::any_cast<T>(&v)` finds no value exactly as for a missing key.
  struct Placeholder {
    std::string operator()() const { return {}; }  // yields the empty text
  };
  void addMessage(std::string message) { setMessage(std::move(message)); }
  void addData(std::any data) { setData(std::move(data)); }
  std::any getMessage() const { return valueOrPlaceholder("message"); }
  std::any getData() const { return valueOrPlaceholder("data"); }
  static bool isPlaceholder(const std::any& value) { return value.type() == typeid(Placeholder); }

  const std::map<std::string, std::any>& values() const { return values_; }

 private:
  std::any valueOrPlaceholder(const std::string& key) const {
    const std::any* v = raw(key);
    return v ? *v : std::any(Placeholder{});
  }

  std::map<std::string, std::any> values_;
};

// (success, error when it failed, the dictionary). Called exactly once.
using QorCompletion = std::function<void(bool, std::optional<QorError>, ResultDict)>;

}  // namespace quorvane
