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

namespace {
// The regular file at `from` opened for reading (never through a symbolic link), or -1.
int openRegular(const std::filesystem::path& from) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return -1;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return -1;
  }
  return in;
}
}  // namespace

bool copyPrivateFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = openRegular(from);
  if (in < 0) return false;
  AtomicFileWriter out(to);
  bool ok = out.writeFrom(in);
  ::close(in);
  return ok && out.commit();
}

std::optional<std::filesystem::path> copyPrivateFileUnique(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  int in = openRegular(from);
  if (in < 0) return std::nullopt;
  AtomicFileWriter out(to);
  bool ok = out.writeFrom(in);
  ::close(in);
  if (!ok) return std::nullopt;
  const std::string stem = to.stem().string(), ext = to.extension().string();
  return out.commitUnique(
      [&](int n) { return to.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext); }, false);
}

}  // namespace quorvane
