/*
 * Converts a stored server for call media and decodes the JSON list, turning a DecodeFailure into
 * a report and an empty result.
 */
#include "calls/state/ice_server.h"

namespace quorvane {

RtcIceServer ICEServer::rtcIceServer() const { return RtcIceServer{{domain}, username, password}; }

std::optional<std::vector<ICEServer>> ICEServer::decodeList(std::string_view jsonText, JsonDecodeError* error) {
  try {
    return model::fromJsonValue<std::vector<ICEServer>>(model::parseJson(jsonText), error);
  } catch (const model::DecodeFailure& f) {
    model::report(error, f);
  }
  return std::nullopt;
}

}  // namespace quorvane
