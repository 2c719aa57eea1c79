#include "xmpp/xml_stream_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xmpp/xml_stream_limits.h"

namespace quorvane {

namespace {
using namespace xml_stream_limits;

constexpr std::string_view kCdataHead = "[CDATA[";
constexpr std::string_view kCommentHead = "--";
constexpr std::size_t kNameKept = 64;  // a level-1 tag name is kept this far (to spot a restart)

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes a start tag's state turns on: a quote, "/" and ">"; while the name of a level-1 tag is
// read, the spaces that end it too.
struct TagStops {
  bool inTag[256] = {};
  bool inName[256] = {};
  constexpr TagStops() {
    for (const unsigned char c : {'"', '\'', '/', '>'}) inTag[c] = inName[c] = true;
    for (const unsigned char c : {' ', '\t', '\r', '\n'}) inName[c] = true;
  }
};
constexpr TagStops kTagStops;

// The first byte of [p, end) that `stops` holds, or `end`.
const char* nextStop(const bool (&stops)[256], const char* p, const char* end) {
  while (p != end && !stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first byte of [p, end) a start tag's state turns on, or `end`: sixteen bytes a step where the
// processor has the instructions, then byte by byte.
const char* nextTagStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i close = _mm_set1_epi8('>');
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, apostrophe)),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, slash), _mm_cmpeq_epi8(block, close)));
    if (const int mask = _mm_movemask_epi8(hits)) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
#endif
  return nextStop(kTagStops.inTag, p, end);
}

// The run of a start tag past its name, from `p`: attribute names, spaces and whole attribute
// values, up to its "/" before a ">" or its ">" (not taken), or to `end`. `slash`: the run ends
// with a "/" (the tag is empty if a ">" follows); `quote`: the run ends inside a value of that
// quote (0: it does not).
const char* startTagRun(const char* p, const char* end, bool& slash, char& quote) {
  for (;;) {
    const char* stop = nextTagStop(p, end);
    if (stop != p) slash = false;
    p = stop;
    if (p == end || *p == '>') return p;
    if (*p == '/') {
      slash = true;
      ++p;
      continue;
    }
    const char q = *p;
    slash = false;
    const void* closing = std::memchr(p + 1, q, static_cast<std::size_t>(end - p - 1));
    if (!closing) {
      quote = q;
      return end;
    }
    p = static_cast<const char*>(closing) + 1;
  }
}

// "stream:stream" or any "<prefix>:stream": a new stream element.
bool isStreamRestart(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && name.substr(colon + 1) == "stream";
}
}  // namespace

const char* toString(XmlStreamScanner::Fault fault) {
  switch (fault) {
    case XmlStreamScanner::Fault::none: return "none";
    case XmlStreamScanner::Fault::stanzaTooLarge: return "stanza too large";
    case XmlStreamScanner::Fault::textTooLarge: return "text node too large";
  }
  return "?";
}

std::size_t XmlStreamScanner::unitLimit() const {
  return skipping_ != Fault::none ? kMaxSkippedStanzaBytes : kMaxStanzaBytes;
}

bool XmlStreamScanner::overLimit(Fault fault) {
  if (skipping_ == Fault::none && unitIsStanza_) {
    skipping_ = fault;
    return true;
  }
  fail(skipping_ != Fault::none ? Fault::stanzaTooLarge : fault);
  return false;
}

bool XmlStreamScanner::count(std::size_t bytes) {
  unitBytes_ += bytes;
  if (unitBytes_ <= unitLimit()) return true;
  return overLimit(Fault::stanzaTooLarge);
}

std::size_t XmlStreamScanner::takeOrdinaryContent(std::string_view bytes, std::size_t from) {
  // Anything else, and whatever might pass a limit or end the stanza, is left to the states,
  // which find the exact byte.
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin + from;
  for (;;) {
    const void* at = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    const char* const open = at ? static_cast<const char*>(at) : end;
    const auto text = static_cast<std::size_t>(open - p);
    if (textBytes_ + text > kMaxTextBytes || unitBytes_ + text > kMaxStanzaBytes) break;
    textBytes_ += text;
    unitBytes_ += text;
    p = open;
    if (end - open < 2) break;
    const char c = open[1];
    const char* close = nullptr;
    bool empty = false;
    if (c == '/') {
      if (depth_ <= 2) break;  // the stanza's own end tag
      close = static_cast<const char*>(std::memchr(open + 2, '>', static_cast<std::size_t>(end - open - 2)));
      if (!close) break;
    } else {
      if (c == '!' || c == '?' || c == '>' || c == '"' || c == '\'') break;
      if (depth_ > kMaxDepth || children_.size() <= depth_ || children_[depth_] >= kMaxChildren) break;
      char quote = 0;
      close = startTagRun(open + 1, end, empty, quote);
      if (close == end) break;
    }
    const auto tag = static_cast<std::size_t>(close + 1 - open);
    if (unitBytes_ + tag > kMaxStanzaBytes) break;
    unitBytes_ += tag;
    textBytes_ = 0;
    if (c == '/') {
      --depth_;
    } else {
      ++children_[depth_];
      if (!empty) {
        ++depth_;
        if (children_.size() > depth_) children_[depth_] = 0;
      }
    }
    p = close + 1;
  }
  return static_cast<std::size_t>(p - begin);
}

bool XmlStreamScanner::countText(std::size_t bytes) {
  if (skipping_ != Fault::none) return true;  // the stanza's own limit still counts
  textBytes_ += bytes;
  if (textBytes_ <= kMaxTextBytes) return true;
  return overLimit(Fault::textTooLarge);
}

bool XmlStreamScanner::opensTooMuch() {
  if (depth_ < 2) return false;  // the stream element and stanzas are never left out
  if (depth_ > kMaxDepth) return true;
  if (children_.size() <= depth_) children_.resize(depth_ + 1, 0);
  return ++children_[depth_] > kMaxChildren;
}

void XmlStreamScanner::unitEnded(Step& step) {
  inUnit_ = false;
  unitBytes_ = 0;
  step.stanzaEnded = true;
  step.skipped = skipping_;
  skipping_ = Fault::none;
  unitIsStanza_ = false;
}

XmlStreamScanner::Fault XmlStreamScanner::feed(std::string_view bytes, std::string* kept) {
  while (!bytes.empty() && fault_ == Fault::none) bytes.remove_prefix(scan(bytes, kept).consumed);
  return fault_;
}

XmlStreamScanner::Step XmlStreamScanner::scan(std::string_view bytes, std::string* kept) {
  Step step;
  if (fault_ != Fault::none) return step;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Bytes from `keptFrom` up to the current one go to `kept` unless they are left out.
  std::size_t keptFrom = 0;
  auto keepUpTo = [&](std::size_t end) {
    if (kept && !leftOut_ && skipping_ == Fault::none && end > keptFrom)
      kept->append(bytes.data() + keptFrom, end - keptFrom);
    keptFrom = end;
  };
  while (i < n) {
    if (state_ == State::text && depth_ >= 2 && inUnit_ && !leftOut_ && skipping_ == Fault::none) {
      i = takeOrdinaryContent(bytes, i);
      if (i == n) break;
    }
    // Runs of character data and of attribute values are taken whole, and so are the runs of a
    // tag that change nothing but the byte count: an end tag up to its ">", a level-1 tag's name,
    // and a start tag past its name up to its ">" (attribute values included).
    if (state_ == State::text || state_ == State::attribute || state_ == State::endTag || state_ == State::startTag) {
      const char* const from = bytes.data() + i;
      const char* const end = bytes.data() + n;
      const bool inName = state_ == State::startTag && !nameDone_ && unitIsTagAtStreamLevel_;
      bool slash = slashBeforeEnd_;
      char quote = 0;
      const char* to;
      if (inName) {
        to = nextStop(kTagStops.inName, from, end);
        slash = false;
      } else if (state_ == State::startTag) {
        to = startTagRun(from, end, slash, quote);
      } else {
        const char stop = state_ == State::text ? '<' : state_ == State::endTag ? '>' : quote_;
        const void* at = std::memchr(from, stop, n - i);
        to = at ? static_cast<const char*>(at) : end;
      }
      const auto run = static_cast<std::size_t>(to - from);
      if (run > 0) {
        const bool textInStanza = state_ == State::text && depth_ >= 2 && skipping_ == Fault::none;
        const std::size_t limit = unitLimit();
        std::size_t allowed = run;
        if (inUnit_) allowed = std::min(allowed, limit - std::min(unitBytes_, limit));
        if (textInStanza) allowed = std::min(allowed, kMaxTextBytes - std::min(textBytes_, kMaxTextBytes));
        if (allowed < run) {
          // Which limit the run passes first.
          const Fault passed =
              textInStanza && kMaxTextBytes - textBytes_ == allowed ? Fault::textTooLarge : Fault::stanzaTooLarge;
          if (overLimit(passed)) continue;  // skipped from here: the run again, under the skip's limit
          step.consumed = i + allowed;
          keepUpTo(step.consumed);
          return step;
        }
        if (inUnit_) unitBytes_ += run;
        if (textInStanza) textBytes_ += run;
        if (state_ == State::startTag) {
          slashBeforeEnd_ = slash;
          if (inName && head_.size() < kNameKept) head_.append(from, std::min(run, kNameKept - head_.size()));
          if (quote != 0) {  // the run ended inside an attribute value
            state_ = State::attribute;
            quote_ = quote;
          }
        }
        i += run;
        if (i == n) break;
      }
    }

    const char c = bytes[i];
    const bool wasInUnit = inUnit_;
    bool ended = false;
    switch (state_) {
      case State::text:  // c == '<': kept or left out with the byte after it
        keepUpTo(i);
        keptFrom = i + 1;
        state_ = State::markupOpen;
        if (depth_ <= 1) {
          inUnit_ = true;
          unitBytes_ = 0;
          unitIsStanza_ = false;
          skipping_ = Fault::none;
        }
        break;
      case State::markupOpen: {
        closerSeen_ = 0;
        const bool startTag = c != '/' && c != '!' && c != '?';
        if (startTag && !leftOut_ && opensTooMuch()) {
          leftOut_ = true;
          leftOutAt_ = depth_;
        }
        if (leftOut_) {
          keptFrom = i;
        } else if (i > 0) {
          keptFrom = i - 1;  // the "<" is kept with what follows it
        } else {
          if (kept && skipping_ == Fault::none) kept->push_back('<');  // the "<" ended the bytes looked at before
          keptFrom = i;
        }
        if (c == '/') {
          state_ = State::endTag;
        } else if (c == '!') {
          state_ = State::bang;
          head_.clear();
        } else if (c == '?') {
          state_ = State::instruction;
        } else {
          state_ = State::startTag;
          slashBeforeEnd_ = false;
          unitIsTagAtStreamLevel_ = depth_ <= 1;
          if (depth_ == 1) {  // a stanza begins (a tag at level 1 always begins a unit)
            // Only an element whose name can begin so: bytes that are no XML go to the parser,
            // which refuses them at once.
            const auto u = static_cast<unsigned char>(c);
            unitIsStanza_ = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
            stanzaName_.clear();
          }
          head_.clear();
          nameDone_ = false;
          if (c == '>') {
            // "<>": not XML; the parser refuses it. Counted as an element that opened.
            state_ = State::text;
            textBytes_ = 0;
            ++depth_;
          } else if (isSpace(c) || c == '/') {
            nameDone_ = true;
            slashBeforeEnd_ = c == '/';
          } else if (unitIsTagAtStreamLevel_) {
            head_.push_back(c);
          }
        }
        break;
      }
      case State::startTag:
        if (c == '"' || c == '\'') {
          state_ = State::attribute;
          quote_ = c;
          slashBeforeEnd_ = false;
          nameDone_ = true;
        } else if (c == '>') {
          state_ = State::text;
          textBytes_ = 0;
          if (unitIsTagAtStreamLevel_) stanzaName_ = head_;
          if (slashBeforeEnd_) {
            ended = depth_ <= 1;  // an empty stanza
          } else if (unitIsTagAtStreamLevel_ && depth_ >= 1 && isStreamRestart(head_)) {
            depth_ = 1;
            ended = true;
          } else if (depth_ == 0) {
            depth_ = 1;  // the stream element
            ended = true;
          } else {
            ++depth_;
            if (!leftOut_ && children_.size() > depth_) children_[depth_] = 0;
          }
        } else {
          slashBeforeEnd_ = c == '/';
          if (isSpace(c) || c == '/') nameDone_ = true;
          if (!nameDone_ && unitIsTagAtStreamLevel_ && head_.size() < kNameKept) head_.push_back(c);
        }
        break;
      case State::attribute:  // c == quote_
        state_ = State::startTag;
        slashBeforeEnd_ = false;
        break;
      case State::endTag:
        if (c == '>') {
          state_ = State::text;
          textBytes_ = 0;
          if (depth_ > 0) --depth_;
          ended = depth_ <= 1;
        }
        break;
      case State::bang:
        head_.push_back(c);
        if (head_ == kCommentHead) {
          state_ = State::comment;
        } else if (head_ == kCdataHead) {
          state_ = State::cdata;
        } else if (!kCommentHead.starts_with(head_) && !kCdataHead.starts_with(head_)) {
          state_ = State::declaration;
          declarationBrackets_ = 0;
          declarationQuote_ = 0;
          if (c == '>') {
            state_ = State::text;
            ended = depth_ <= 1;
          } else if (c == '[') {
            declarationBrackets_ = 1;
          } else if (c == '"' || c == '\'') {
            declarationQuote_ = c;
          }
        }
        break;
      case State::comment:
        if (c == '>' && closerSeen_ >= 2) {
          state_ = State::text;
          ended = depth_ <= 1;
        } else {
          closerSeen_ = c == '-' ? closerSeen_ + 1 : 0;
        }
        break;
      case State::cdata:
        if (c == '>' && closerSeen_ >= 2) {
          state_ = State::text;
          ended = depth_ <= 1;
        } else {
          closerSeen_ = c == ']' ? closerSeen_ + 1 : 0;
          if (depth_ >= 2 && !countText(1)) {
            keepUpTo(i);
            step.consumed = i;
            return step;
          }
        }
        break;
      case State::declaration:
        if (declarationQuote_ != 0) {
          if (c == declarationQuote_) declarationQuote_ = 0;
        } else if (c == '"' || c == '\'') {
          declarationQuote_ = c;
        } else if (c == '[') {
          ++declarationBrackets_;
        } else if (c == ']') {
          if (declarationBrackets_ > 0) --declarationBrackets_;
        } else if (c == '>' && declarationBrackets_ == 0) {
          state_ = State::text;
          ended = depth_ <= 1;
        }
        break;
      case State::instruction:
        if (c == '>' && closerSeen_ > 0) {
          state_ = State::text;
          ended = depth_ <= 1;
        } else {
          closerSeen_ = c == '?' ? 1 : 0;
        }
        break;
    }
    if (fault_ != Fault::none) {
      keepUpTo(i);
      step.consumed = i;
      return step;
    }
    if ((wasInUnit || inUnit_) && !count(1)) {
      keepUpTo(i);
      step.consumed = i;
      return step;
    }
    ++i;
    if (leftOut_ && state_ == State::text && depth_ == leftOutAt_) {
      // The element left out has ended (its end tag, or an empty-element tag): its last byte too.
      keptFrom = i;
      leftOut_ = false;
    }
    if (ended && (wasInUnit || inUnit_)) {
      keepUpTo(i);
      unitEnded(step);
      step.consumed = i;
      return step;
    }
  }
  if (state_ != State::markupOpen) keepUpTo(n);  // a "<" at the end waits for the byte after it
  step.consumed = n;
  return step;
}

}  // namespace quorvane
