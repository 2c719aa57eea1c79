// Percent-encoding of UTF-8 text: every byte outside an allowed character set written as "%XX"
// (upper-case hexadecimal), and its reverse. Used by the settings and profile ciphers
// (QorEncryption::htmlEncoding) and by the message bodies of the messaging engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::percent {

enum class AllowedSet {
  // ASCII letters and digits and - . _ ~ ! $ & ' ( ) * + , ; = : [ ]
  urlHost,
  // ASCII letters and digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
  urlQuery,
};

// The text with every byte outside `allowed`, and every character of `alsoEscaped`, written as
// %XX. The empty text when the input is not valid UTF-8.
std::string encode(std::string_view text, AllowedSet allowed, std::string_view alsoEscaped = {});
// The escapes decoded; nothing for a malformed escape or a result that is not valid UTF-8.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvane::percent
