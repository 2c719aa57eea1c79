// Shared pieces of the benchmarks that move large files: the size chosen by an environment
// variable, and the key and IV the `openssl enc` baselines encipher with (any key does: the cost
// does not depend on it).
#pragma once

#include <cstddef>
#include <cstdlib>

namespace qorbench {

// The MiB count in the environment variable `name`, else `fallback`.
inline std::size_t mebibytesFromEnv(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::size_t>(std::atoi(v)) : fallback;
}

// AES-256 key and IV, as hex for `openssl enc -K ... -iv ...`.
inline constexpr char kOpensslKeyHex[] = "3132333435363738393031323334353637383930313233343536373839303132";
inline constexpr char kOpensslIvHex[] = "30313233343536373839616263646566";

}  // namespace qorbench
