/*
 * Reduces names from outside to paths within one folder, and copies or renames files around names
 * that are already taken. Both copy functions read the source through one checked descriptor into
 * an AtomicFileWriter and commit only after the whole read succeeded. The unique copy and the
 * rename take their candidates from numberedName.
 */
#include "core/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  // Directory parts are dropped before the join: "../../x.jpg" becomes "x.jpg".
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
  // The type is asked of the open descriptor rather than the path, so the file checked is the file
  // read even if the name is replaced meanwhile.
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
  return out.commitUnique([&](int n) { return numberedName(to, n); }, false);
}

std::filesystem::path numberedName(const std::filesystem::path& to, int n) {
  // Only the last extension stays behind the number: "photo.tar.gz" with n = 2 gives "photo.tar
  // (2).gz".
  return to.parent_path() / (to.stem().string() + " (" + std::to_string(n) + ")" + to.extension().string());
}

std::optional<std::filesystem::path> renameUnique(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int n = 0; n < 10000; ++n) {
    std::filesystem::path target = n == 0 ? to : numberedName(to, n);
    // The kernel checks and renames in one step, so a file created at the target meanwhile is not
    // overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Only a taken name is a reason to try the next number; other errors end the search.
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

}  // namespace quorvane
