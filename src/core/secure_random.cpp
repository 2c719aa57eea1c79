#include "core/secure_random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace quorvane {

void secureRandomBytes(std::uint8_t* out, std::size_t length) {
  if (length == 0) return;
  if (length <= INT_MAX && RAND_bytes(out, static_cast<int>(length)) == 1) return;
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n = ::getrandom(out + filled, length - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  // getrandom only fails on kernels without it; OpenSSL then had no source either.
  if (filled < length) std::abort();
}

std::string secureRandomString(std::string_view alphabet, std::size_t length) {
  std::string result;
  if (alphabet.empty() || alphabet.size() > 256) return result;
  result.reserve(length);
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // Bytes at or above `limit` would favour the first characters; draw again for them.
  const unsigned limit = 256 - (256 % n);
  std::vector<std::uint8_t> pool(length + 16);
  std::size_t next = pool.size();
  while (result.size() < length) {
    if (next == pool.size()) {
      secureRandomBytes(pool.data(), pool.size());
      next = 0;
    }
    unsigned b = pool[next++];
    if (b < limit) result.push_back(alphabet[b % n]);
  }
  return result;
}

}  // namespace quorvane
