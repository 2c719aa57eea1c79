/*
 * Gives the host one random identifier per device root, kept in a file and cached in memory. A
 * lookup tries the cache, then the file, and makes a fresh UUID only when neither holds a valid
 * one. After storing, the file is read back, so the answer is the id on disk whenever that can be
 * read. One mutex is held through the whole lookup, so threads asking together get the same id.
 */
#include "platform/vendor_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/debug_print.h"
#include "platform/locations.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> gAbsent{false};

struct VendorState {
  std::mutex mutex;
  std::map<fs::path, std::string> known;  // guarded by mutex: device root → id
};

VendorState& vendorState() {
  static auto* s = new VendorState();  // lives for the process
  return *s;
}

void randomBytes(std::uint8_t* out, std::size_t n) {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it already has.
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source at all: nothing safe to fall back to
    }
    got += static_cast<std::size_t>(r);
  }
}

std::optional<std::string> readId(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!VendorIdentifier::isUuid(text)) return std::nullopt;
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Writes `id` to a private temporary file and moves it into place: when `replace` is false the
// move fails if another process got there first (link), so every process ends with one id.
bool storeId(const fs::path& file, const std::string& id, bool replace) {
  fs::path tmp = file;
  // The process id keeps two processes off each other's temporary file; staying in the same
  // directory keeps rename and link within one file system.
  tmp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = id + "\n";
  // The data is synced before the move, so the final name does not appear before its contents are
  // on disk.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) ok = replace ? ::rename(tmp.c_str(), file.c_str()) == 0 : ::link(tmp.c_str(), file.c_str()) == 0;
  ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::string VendorIdentifier::makeUuid() {
  std::array<std::uint8_t, 16> b{};
  randomBytes(b.data(), b.size());
  // A byte 0xA7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Two digits a byte plus the earlier dashes put these at 8, 13, 18 and 23, the places isUuid()
    // checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

bool VendorIdentifier::isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::optional<std::string> VendorIdentifier::identifierForVendor() {
  if (gAbsent.load()) return std::nullopt;
  const fs::path root = Locations::deviceRoot();
  auto& s = vendorState();
  std::lock_guard lock(s.mutex);
  if (auto it = s.known.find(root); it != s.known.end()) return it->second;

  const fs::path dir = root / "Library";
  const fs::path file = dir / "VendorIdentifier";
  createPrivateDirectories(dir);
  auto id = readId(file);
  if (!id) {
    // A file that exists but gave no id must be replaced by rename, since link fails on a name
    // already taken.
    const bool unreadable = fs::exists(file);
    std::string fresh = makeUuid();
    if (storeId(file, fresh, unreadable)) {
      id = readId(file);  // another process may have linked its own first
    } else if (!unreadable) {
      id = readId(file);  // lost the race: take the winner's
    }
    if (!id) {
      qorPrint("#platform vendor identifier could not be stored; using one for this process");
      id = fresh;
    }
  }
  // The fallback id is cached too, so later calls in this process repeat it.
  s.known[root] = *id;
  return id;
}

void VendorIdentifier::setAbsentForTesting(bool absent) { gAbsent.store(absent); }

}  // namespace quorvane::platform
