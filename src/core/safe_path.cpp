#include "core/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_encryption.h"

namespace quorvane {

std::string lastPathComponent(std::string_view text) {
  auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view name) {
  std::string base = lastPathComponent(name);
  if (!files::isPlainFileName(base)) return std::nullopt;
  std::filesystem::path joined = folder / base;
  std::error_code ec;
  // A link placed in the folder could point anywhere: never follow one.
  if (std::filesystem::is_symlink(joined, ec)) return std::nullopt;
  auto parent = std::filesystem::weakly_canonical(joined.parent_path(), ec);
  if (ec) return std::nullopt;
  auto root = std::filesystem::weakly_canonical(folder, ec);
  if (ec || parent != root) return std::nullopt;
  return joined;
}

}  // namespace quorvane

namespace quorvane {

bool copyPrivateFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  AtomicFileWriter out(to);
  std::uint8_t buffer[1 << 16];
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = out.write(std::span<const std::uint8_t>(buffer, std::size_t(n)));
  }
  ::close(in);
  return ok && out.commit();
}

}  // namespace quorvane
