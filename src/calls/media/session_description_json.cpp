/*
 * Converts session descriptions to and from the JSON object form used in signalling. Reading
 * checks everything before it builds a result, and writing goes through dictionary for both the
 * object and the text.
 */
#include "calls/media/session_description_json.h"

namespace quorvane {

const char* SessionDescriptionJSON::typeName(RtcSdpType type) {
  // Any type other than answer is written as "offer".
  return type == RtcSdpType::answer ? "answer" : "offer";
}

std::optional<RtcSessionDescription> SessionDescriptionJSON::descriptionFromJSONDictionary(
    const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return std::nullopt;
  const auto type = dictionary.find("type");
  const auto sdp = dictionary.find("sdp");
  // Each iterator is compared with end() before it is dereferenced, so the order of these tests
  // matters.
  if (type == dictionary.end() || !type->is_string() || sdp == dictionary.end() || !sdp->is_string()) {
    return std::nullopt;
  }
  RtcSessionDescription out;
  const auto& name = type->get_ref<const std::string&>();
  // The match is exact: "Offer" or any other type gives none.
  if (name == "offer") out.type = RtcSdpType::offer;
  else if (name == "answer") out.type = RtcSdpType::answer;
  else return std::nullopt;
  out.sdp = sdp->get<std::string>();
  return out;
}

nlohmann::json SessionDescriptionJSON::dictionary(const RtcSessionDescription& description) {
  return {{"type", typeName(description.type)}, {"sdp", description.sdp}};
}

std::optional<std::string> SessionDescriptionJSON::JSONData(const RtcSessionDescription& description) {
  try {
    // dump() throws on text that is not valid UTF-8, and the catch turns that into none.
    return dictionary(description).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
