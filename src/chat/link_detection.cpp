#include "chat/link_detection.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "chat/chat_log.h"

namespace quorvane::chatlinks {

namespace {

// White space and line breaks as trimmed: ASCII blanks, tabs, line and page breaks, and the
// Unicode line and paragraph separators, no-break space and next-line.
std::size_t spaceAt(std::string_view text, std::size_t i, bool backwards) {
  static constexpr std::array<std::string_view, 4> wide = {"\u0085", "\u00a0", "\u2028", "\u2029"};
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  for (const auto w : wide) {
    if (!backwards && text.substr(i).starts_with(w)) return w.size();
    if (backwards && i + 1 >= w.size() && text.substr(i + 1 - w.size(), w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto n = spaceAt(text, begin, false);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto n = spaceAt(text, end - 1, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// A URL can be made of the word: printable ASCII without blanks or the characters a URL never
// holds unescaped, and any "%" followed by two hexadecimal digits.
bool readsAsUrl(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    if (c == '%' && (i + 2 >= word.size() || !std::isxdigit(static_cast<unsigned char>(word[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(word[i + 2]))))
      return false;
  }
  return true;
}

// An absolute URL of a kind the host can hand on, with something after the colon.
bool isHandableUrl(std::string_view word) {
  const auto colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= word.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  std::string scheme;
  for (const char c : word.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  static constexpr std::array<std::string_view, 6> kinds = {"http", "https", "ftp", "mailto", "tel", "sms"};
  return std::find(kinds.begin(), kinds.end(), scheme) != kinds.end();
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct ContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

struct WebAddress {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, ContextFree> context;
};

// Compiled once; a compiled pattern and a match context may be shared by threads. Never
// destroyed: a queue's block may still match while the process exits.
const WebAddress& webAddress() {
  static const WebAddress& compiled = *[] {
    auto* made = new WebAddress();
    WebAddress& w = *made;
    int error = 0;
    PCRE2_SIZE offset = 0;
    w.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kWebAddressPattern), PCRE2_ZERO_TERMINATED,
                               PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr));
    if (!w.code) chatLog("link pattern did not compile: error " + std::to_string(error));
    w.context.reset(pcre2_match_context_create(nullptr));
    if (w.context) {
      pcre2_set_match_limit(w.context.get(), 100000);
      pcre2_set_depth_limit(w.context.get(), 1000);
    }
    return made;
  }();
  return compiled;
}

}  // namespace

bool matchesWebAddress(std::string_view word) {
  const auto& w = webAddress();
  if (!w.code || !w.context) return false;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(w.code.get(), nullptr));
  if (!data) return false;
  const int rc = pcre2_match(w.code.get(), reinterpret_cast<PCRE2_SPTR>(word.data()), word.size(), 0, 0, data.get(),
                             w.context.get());
  // A limit reached (or any other failure) counts as no match.
  return rc > 0;
}

bool isLink(std::string_view word) {
  const auto w = trimmed(word);
  if (w.size() > kMaximumLinkBytes || !readsAsUrl(w)) return false;
  return isHandableUrl(w) || matchesWebAddress(w);
}

std::vector<std::string> linksIn(std::string_view text) {
  std::vector<std::string> links;
  // Every link holds a colon (after its scheme; the web-address pattern starts with one), so a
  // text or a word without one is passed over untried.
  if (text.find(':') == std::string_view::npos) return links;
  const auto body = trimmed(text);
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find(' ', start);
    if (end == std::string_view::npos) end = body.size();
    const auto word = body.substr(start, end - start);
    if (word.find(':') != std::string_view::npos && isLink(word)) links.emplace_back(word);
    start = end + 1;
  }
  return links;
}

}  // namespace quorvane::chatlinks
