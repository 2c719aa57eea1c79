// ICEServer: one TURN or STUN server as the library stores it: the settings value
// QorDefaults::callIceServers() holds the JSON text of an array of them. JSON: "domain",
// "username", "password", always written (empty texts included); all three required on reading,
// so one bad entry fails the whole array. Code: ice_server.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_fields.h"
#include "quorvane/call_records.h"

namespace quorvane {

struct ICEServer {
  std::string domain;    // the server address as the server configuration gives it
  std::string username;  // "" for a STUN server
  std::string password;  // "" for a STUN server

  // The server as call media takes it: urls = [domain].
  RtcIceServer rtcIceServer() const;

  // The servers of a stored JSON array text; nothing (and `error` says why) when the text is not
  // such an array or any entry is not a whole server.
  static std::optional<std::vector<ICEServer>> decodeList(std::string_view jsonText,
                                                          JsonDecodeError* error = nullptr);

  friend bool operator==(const ICEServer&, const ICEServer&) = default;
};

namespace model {
template <>
struct Schema<ICEServer> {
  using R = ICEServer;
  static auto fields() {
    return std::make_tuple(field("domain", &R::domain), field("username", &R::username),
                           field("password", &R::password));
  }
};
}  // namespace model

}  // namespace quorvane
