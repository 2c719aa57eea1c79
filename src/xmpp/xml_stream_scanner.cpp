#include "xmpp/xml_stream_scanner.h"

#include <algorithm>
#include <cstring>

#include "xmpp/xml_stream_limits.h"

namespace quorvane {

namespace {
using namespace xml_stream_limits;

constexpr std::string_view kCdataHead = "[CDATA[";
constexpr std::string_view kCommentHead = "--";
constexpr std::size_t kNameKept = 64;  // a level-1 tag name is kept this far (to spot a restart)

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes before the first one a start tag's state turns on (a quote, "/" or ">").
std::size_t tagRun(const char* bytes, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const char c = bytes[k];
    if (c == '"' || c == '\'' || c == '/' || c == '>') return k;
  }
  return n;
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

bool XmlStreamScanner::count(std::size_t bytes) {
  unitBytes_ += bytes;
  if (unitBytes_ <= kMaxStanzaBytes) return true;
  fail(Fault::stanzaTooLarge);
  return false;
}

bool XmlStreamScanner::countText(std::size_t bytes) {
  textBytes_ += bytes;
  if (textBytes_ <= kMaxTextBytes) return true;
  fail(Fault::textTooLarge);
  return false;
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
    if (kept && !leftOut_ && end > keptFrom) kept->append(bytes.data() + keptFrom, end - keptFrom);
    keptFrom = end;
  };
  while (i < n) {
    // Runs of character data and of attribute values are taken whole, and so are the runs of a
    // tag that change nothing but the byte count: an end tag up to its ">", and a start tag's
    // attribute names and spaces once its name is known.
    const bool startTagRun = state_ == State::startTag && (nameDone_ || !unitIsTagAtStreamLevel_);
    if (state_ == State::text || state_ == State::attribute || state_ == State::endTag || startTagRun) {
      std::size_t run;
      if (startTagRun) {
        run = tagRun(bytes.data() + i, n - i);
      } else {
        const char stop = state_ == State::text ? '<' : state_ == State::endTag ? '>' : quote_;
        const void* at = std::memchr(bytes.data() + i, stop, n - i);
        run = (at ? static_cast<const char*>(at) - bytes.data() : n) - i;
      }
      if (run > 0) {
        const bool textInStanza = state_ == State::text && depth_ >= 2;
        std::size_t allowed = run;
        if (inUnit_) allowed = std::min(allowed, kMaxStanzaBytes - std::min(unitBytes_, kMaxStanzaBytes));
        if (textInStanza) allowed = std::min(allowed, kMaxTextBytes - std::min(textBytes_, kMaxTextBytes));
        if (allowed < run) {
          step.consumed = i + allowed;
          // Which limit the run passes first.
          if (textInStanza && kMaxTextBytes - textBytes_ == allowed)
            fail(Fault::textTooLarge);
          else
            fail(Fault::stanzaTooLarge);
          return step;
        }
        if (inUnit_) unitBytes_ += run;
        if (textInStanza) textBytes_ += run;
        if (startTagRun) slashBeforeEnd_ = false;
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
        }
        break;
      case State::markupOpen: {
        closerSeen_ = 0;
        const bool startTag = c != '/' && c != '!' && c != '?';
        if (startTag && !leftOut_ && opensTooMuch()) {
          leftOut_ = true;
          leftOutAt_ = depth_;
        }
        if (kept && !leftOut_) kept->push_back('<');
        keptFrom = i;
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
