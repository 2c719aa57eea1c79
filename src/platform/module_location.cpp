/*
 * Keeps a path and a taken flag for each module, all under one mutex. A take latches only its own
 * module's flag, and nothing clears it again.
 */
#include "platform/module_location.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace quorvane::platform {
namespace {

struct Slot {
  std::filesystem::path file;
  bool taken = false;
};

struct State {
  std::mutex mutex;
  std::array<Slot, 4> slots;  // one per LibraryModule
};

State& state() {
  static auto* s = new State();
  return *s;
}

// The enumerator's value is the index, so phoneNumbers is slot 2. It is not checked: a fifth
// module needs a larger array.
Slot& slot(State& s, LibraryModule module) { return s.slots[static_cast<std::size_t>(module)]; }

}  // namespace

bool ModuleLocation::set(LibraryModule module, const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = file.empty() ? file : std::filesystem::absolute(file, ec);
  if (ec) absolute = file;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Slot& one = slot(s, module);
  if (one.taken) return false;
  one.file = std::move(absolute);
  return true;
}

std::filesystem::path ModuleLocation::get(LibraryModule module) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return slot(s, module).file;
}

std::filesystem::path ModuleLocation::take(LibraryModule module) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Slot& one = slot(s, module);
  // Flag and path share one lock: a racing set either lands first and is returned here, or is
  // refused.
  one.taken = true;
  return one.file;
}

}  // namespace quorvane::platform
