// Text-level JSON reading and writing shared by every model record.
#include <cctype>

#include "model/json_nesting.h"
#include "model/json_fields.h"

namespace quorvane {

std::string JsonDecodeError::description() const {
  return reason + " at '" + key + "'";
}

namespace model {
namespace {

// Deeper documents than any record of the library are refused before parsing.
constexpr int kMaxDepth = 64;

}  // namespace

Json parseJson(std::string_view text) {
  if (!jsonNestingWithin(text, kMaxDepth)) fail("", "invalid JSON");
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) fail("", "invalid JSON");
  return j;
}

std::string dumpJson(const Json& j) {
  return j.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string convertFromSnakeCase(std::string_view key) {
  if (key.find('_') == std::string_view::npos) return std::string(key);
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view lead = key.substr(0, first);
  const std::string_view trail = key.substr(last + 1);
  const std::string_view middle = key.substr(first, last - first + 1);

  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos <= middle.size()) {
    const auto next = middle.find('_', pos);
    const auto piece = middle.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!piece.empty()) pieces.push_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  std::string out(lead);
  if (pieces.size() == 1) {
    out += middle;
  } else {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string p(pieces[i]);
      for (auto& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (i > 0) p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      out += p;
    }
  }
  out += trail;
  return out;
}

Json convertObjectKeysFromSnakeCase(const Json& object) {
  Json out = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // An exact key and a snake-case key that converts to it: the first one met is kept.
    out.emplace(convertFromSnakeCase(it.key()), it.value());
  }
  return out;
}

}  // namespace model
}  // namespace quorvane
