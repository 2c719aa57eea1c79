/*
 * Decodes a queued action in two stages: a strict left-to-right scan that accepts just the compact
 * form, then decodeJson for whatever the scan turns down. The scan's helpers share one cursor and
 * advance it as they match, and the first mismatch ends the scan. That mismatch is not reported,
 * so the general reader starts again from the whole text and is the one that gets the error
 * pointer.
 */
#include "model/offline_action_json.h"

namespace quorvane {

namespace {

// One pass over the compact form; nothing when the text is anything else.
class CompactScan {
 public:
  explicit CompactScan(std::string_view text) : text_(text) {}

  std::optional<OfflineActionModel> read() {
    OfflineActionModel record;
    // One bit per key: order does not matter, a repeat is caught by the mask, and 31 (1+2+4+8+16)
    // at the end proves all five keys came.
    unsigned seen = 0;
    if (!take('{')) return std::nullopt;
    do {
      std::string_view key;
      if (!text(key) || !take(':')) return std::nullopt;
      const unsigned bit = keyBit(key);
      if (bit == 0 || (seen & bit) != 0) return std::nullopt;
      seen |= bit;
      bool ok = false;
      switch (bit) {
        case 1: ok = textOrNull(record.actionId); break;
        case 2: ok = textOrNull(record.jid); break;
        case 4: ok = flag(record.isClearAll); break;
        case 8: ok = flag(record.isFavourite); break;
        case 16: {
          std::string_view content;
          ok = text(content);
          record.offlineContent.assign(content);
          break;
        }
      }
      if (!ok) return std::nullopt;
    } while (take(','));
    if (!take('}') || at_ != text_.size() || seen != 31) return std::nullopt;
    return record;
  }

 private:
  static unsigned keyBit(std::string_view key) {
    if (key == "actionId") return 1;
    if (key == "jid") return 2;
    if (key == "isClearAll") return 4;
    if (key == "isFavourite") return 8;
    if (key == "offlineContent") return 16;
    return 0;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool word(std::string_view w) {
    // The cursor never passes the end, so substr cannot throw; near the end it gives a shorter
    // view, which does not equal w.
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // A quoted text of printable ASCII without escapes.
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        out = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      // Where char is signed, bytes from 0x80 up are negative and fail the first bound; where it
      // is unsigned they fail the second.
      if (c == '\\' || c < 0x20 || c > 0x7e) return false;
      ++at_;
    }
    return false;
  }
  bool textOrNull(std::optional<std::string>& out) {
    if (word("null")) {
      out.reset();
      return true;
    }
    std::string_view value;
    if (!text(value)) return false;
    out.emplace(value);
    return true;
  }
  bool flag(bool& out) {
    if (word("true")) {
      out = true;
      return true;
    }
    if (!word("false")) return false;
    out = false;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<OfflineActionModel> decodeOfflineActionModel(std::string_view json, JsonDecodeError* error) {
  if (auto record = CompactScan(json).read()) return record;
  return decodeJson<OfflineActionModel>(json, error);
}

}  // namespace quorvane
