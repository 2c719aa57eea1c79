// VevorTransaction: one media-server request that awaits a reply: its transaction id and the
// actions run with the server's "success" or "error" message. Header only; confined to the main
// queue with the channel that owns it.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

struct VevorTransaction {
  std::optional<std::string> tid;
  std::function<void(const nlohmann::json& reply)> success;
  std::function<void(const nlohmann::json& reply)> error;
};

}  // namespace quorvane
