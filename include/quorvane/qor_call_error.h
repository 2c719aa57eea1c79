// QorCallError: the call start-up builder's error (CallSDK::buildAndInitialize). A type of its own,
// not a QorError: one case, invalid_input, without a message; any two values are equal. what()
// names the case. Header only.
#pragma once

#include <exception>

namespace quorvane {

class QorCallError : public std::exception {
 public:
  enum class Case { invalid_input };

  static QorCallError invalid_input() { return QorCallError(); }

  Case errorCase() const { return Case::invalid_input; }
  const char* what() const noexcept override { return "invalid_input"; }

  friend bool operator==(const QorCallError&, const QorCallError&) { return true; }

 private:
  QorCallError() = default;
};

}  // namespace quorvane
