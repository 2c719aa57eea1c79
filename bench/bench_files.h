// Shared pieces of the benchmarks that work on files: the size chosen by an environment
// variable, the key and IV the `openssl enc` baselines encipher with (any key does: the cost
// does not depend on it), and a scratch folder in memory.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qorbench {

// The MiB count in the environment variable `name`, else `fallback`.
inline std::size_t mebibytesFromEnv(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::size_t>(std::atoi(v)) : fallback;
}

// AES-256 key and IV, as hex for `openssl enc -K ... -iv ...`.
inline constexpr char kOpensslKeyHex[] = "3132333435363738393031323334353637383930313233343536373839303132";
inline constexpr char kOpensslIvHex[] = "30313233343536373839616263646566";

// A new folder "<prefix>-XXXXXX" in /dev/shm (else the temporary folder), so database figures show
// the code's cost rather than the disk's flush time; removed at exit. One per benchmark binary.
inline std::filesystem::path memoryScratchDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  static const fs::path dir = [&] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();
    static const std::string toRemove = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(toRemove, ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace qorbench
