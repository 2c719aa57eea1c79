// The "file://" URL text of a path, its bytes percent-encoded where a URL path needs it.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane {

std::string fileUrlText(const std::filesystem::path& path);

}  // namespace quorvane
