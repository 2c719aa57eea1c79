/*
 * Holds one path under a mutex until it is claimed. The path can be set and replaced freely until
 * the first take, which latches the flag; after that set leaves the stored path as it was.
 */
#include "platform/media_codec_location.h"

#include <mutex>

namespace quorvane::platform {
namespace {

struct State {
  std::mutex mutex;
  std::filesystem::path file;
  bool taken = false;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool MediaCodecLocation::set(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = file.empty() ? file : std::filesystem::absolute(file, ec);
  // A path that cannot be resolved is kept as given.
  if (ec) absolute = file;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.taken) return false;
  s.file = std::move(absolute);
  return true;
}

std::filesystem::path MediaCodecLocation::get() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.file;
}

std::filesystem::path MediaCodecLocation::take() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.taken = true;
  return s.file;
}

}  // namespace quorvane::platform
