// Writes a file atomically: the bytes go to an owner-only temporary file next to the target,
// which is flushed to disk and renamed over the target only by commit(). Until then the target
// (when it exists) is untouched; a writer dropped without commit() removes its temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane {

class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool write(std::span<const std::uint8_t> bytes);
  bool write(std::string_view text);
  // Appends the rest of the open file `fd` (in the kernel where it can).
  bool writeFrom(int fd);
  // Flushes (unless `sync` is false), closes and renames over the target. False (and nothing
  // renamed) on any failure.
  bool commit(bool sync = true);
  // Like commit(), but never replaces a file: the target when it is free, else candidate(1),
  // candidate(2), ... (at most 9999 tries). The path used, or no value (nothing renamed).
  std::optional<std::filesystem::path> commitUnique(const std::function<std::filesystem::path(int)>& candidate,
                                                    bool sync = true);

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool failed_ = false;
};

// Writes the whole buffer atomically to `target`.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace quorvane
