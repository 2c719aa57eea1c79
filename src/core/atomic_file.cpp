/*
 * Writes a file through a hidden temporary beside its target and renames it into place, so readers
 * see either the old content or the whole new one. Writes gather in the temporary, a failed one
 * blocks any later commit, and a commit either replaces the target or picks a free name. Whatever
 * is not committed is deleted when the writer is destroyed.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
  // The target's own directory is used because rename cannot cross file systems: "/a/b.txt" gives
  // "/a/.b.txt.tmp-" and six characters that mkostemp fills in, which is why it gets a writable,
  // null-terminated buffer.
  std::string pattern = (target_.parent_path() / ("." + target_.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);  // mode 0600
  if (fd_ >= 0) temp_ = buf.data();
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Can be called repeatedly: each part is reset once released, and an empty temp_ after a commit
// means there is nothing to unlink.
void AtomicFileWriter::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0 || failed_) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop goes on from the count done so far.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::write(std::string_view text) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool AtomicFileWriter::writeFrom(int fd) {
  if (fd_ < 0 || failed_) return false;
  for (bool kernel = true;;) {
    ssize_t n = -1;
    if (kernel) {
      // Null offsets make the call use and advance both descriptors' own positions, so the
      // buffered fallback continues where this stopped. One call copies at most 1 GiB; the loop
      // repeats until it returns 0, the end of the source.
      n = ::copy_file_range(fd, nullptr, fd_, nullptr, std::size_t(1) << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel = false;  // not between these files: copy through a buffer
        continue;
      }
    } else {
      std::uint8_t buffer[1 << 16];
      n = ::read(fd, buffer, sizeof buffer);
      if (n > 0 && !write(std::span<const std::uint8_t>(buffer, std::size_t(n)))) return false;
    }
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
  }
}

bool AtomicFileWriter::commit(bool sync) {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  const bool synced = !sync || ::fsync(fd_) == 0;
  // The close result counts because a delayed write error may appear only here. The descriptor is
  // forgotten even on failure, since closing it again could hit a number already reused.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

std::optional<std::filesystem::path> AtomicFileWriter::commitUnique(
    const std::function<std::filesystem::path(int)>& candidate, bool sync) {
  if (fd_ < 0 || failed_) {
    discard();
    return std::nullopt;
  }
  const bool synced = !sync || ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) {
    discard();
    return std::nullopt;
  }
  for (int n = 0; n < 10000; ++n) {
    // If the target and candidate(1) exist, the file lands at candidate(2). RENAME_NOREPLACE tests
    // and renames in one step, so a file created meanwhile is never overwritten; errors other than
    // an existing name end the search.
    std::filesystem::path target = n == 0 ? target_ : candidate(n);
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      temp_.clear();
      return target;
    }
    if (errno != EEXIST) break;
  }
  discard();
  return std::nullopt;
}

bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  AtomicFileWriter writer(target);
  // When the write fails, commit is skipped and the destructor removes the temporary, leaving the
  // target untouched.
  return writer.write(bytes) && writer.commit();
}

}  // namespace quorvane
