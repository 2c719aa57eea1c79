// The base64 texts of quorvane/qor_helpers.h.
#include "quorvane/qor_helpers.h"

#include "core/aes_cbc.h"
#include "core/base64.h"

namespace quorvane {

std::optional<std::string> base64Encoded(std::string_view text) {
  return b64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> base64Decoded(std::string_view text) {
  auto bytes = b64::decode(text);
  // A failed decode and bytes that are not UTF-8 both give no value, so callers cannot tell the
  // two apart.
  if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace quorvane
