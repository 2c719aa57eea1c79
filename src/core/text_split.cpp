/*
 * Cuts text at a separator and glues pieces together again. The character form views its argument
 * as a one-byte text, so both forms share one loop.
 */
#include "core/text_split.h"

namespace quorvane {

std::vector<std::string> splitText(std::string_view text, char separator) {
  return splitText(text, std::string_view(&separator, 1));
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    // A trailing separator leaves a last empty piece: "a," gives "a", then "" from start 2.
    if (at == std::string_view::npos) return pieces;
    start = at + separator.size();
  }
}

std::string joinText(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace quorvane
