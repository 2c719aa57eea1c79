// Random bytes and uniform draws from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Fills `out` with cryptographically strong random bytes (OpenSSL's generator, the kernel's
// getrandom as a fallback). Never fails.
void secureRandomBytes(std::uint8_t* out, std::size_t length);

// `length` characters drawn uniformly from `alphabet` (at most 256 characters), by rejection
// sampling so that no character is more likely than another.
std::string secureRandomString(std::string_view alphabet, std::size_t length);

}  // namespace quorvane
