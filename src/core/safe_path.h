// Joining a folder and a file name that came from outside (message payloads, backup files, the
// host): only the last path component is used, and the result must stay inside the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The last component of a "/"-separated text ("a/b.jpg" → "b.jpg", "b.jpg/" → "").
std::string lastPathComponent(std::string_view text);

// folder / lastPathComponent(name), or no value when that component is not a plain file name or
// the result would not be inside the folder (the entry is a symbolic link, or the folder path
// itself resolves elsewhere than the joined path's parent).
std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view name);

}  // namespace quorvane

namespace quorvane {

// Copies the regular file `from` (never through a symbolic link) to an owner-only `to`, renamed into
// place only when complete.
bool copyPrivateFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to);

// The same into `to` without replacing anything: when `to` is taken, "name (1).ext",
// "name (2).ext", ... beside it. Not flushed to disk (a copy the source can make again). The
// path written, or no value.
std::optional<std::filesystem::path> copyPrivateFileUnique(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

// "name (n).ext" beside `to`: the n-th name tried when `to` is taken.
std::filesystem::path numberedName(const std::filesystem::path& to, int n);

// Renames `from` to `to` (same file system) without replacing anything: when `to` is taken,
// numberedName(to, 1), (to, 2), ... The path used, or no value (nothing renamed).
std::optional<std::filesystem::path> renameUnique(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvane
