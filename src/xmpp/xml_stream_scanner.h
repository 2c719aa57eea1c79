// XmlStreamScanner: a byte-level look at an XMPP stream from the server before the XML parser sees
// it. It follows just enough of XML to count element depth, the bytes of each stanza and of each
// text node and the children of each element: start, end and empty-element tags, attribute values
// (either quote), comments, CDATA sections, processing instructions and declarations. It neither
// validates nor decodes (the parser does); it skips a stanza past a byte limit of
// `xml_stream_limits.h` (nothing more of it is kept, and its end is reported as skipped), finds the
// first byte past the limits that end a stream (a fault), and leaves out of what it keeps every
// element nested past the depth limit or past the children limit of its parent, whole (start tag,
// content, end tag): the stanza around it goes on to the parser without it (past a byte limit it
// is skipped like any other). What it kept of a stanza before a byte limit was passed is of no
// use: the caller holds a stanza's bytes until its end is reported, and drops them once the
// stanza is being skipped (skipping()) or when it was.
//
// - The stream element is level 0; a stanza (a child of the stream element) is level 1. Any
//   markup between stanzas (a comment, a processing instruction, a declaration) is counted like a
//   stanza; text between stanzas (whitespace keep-alives) is not counted.
// - A start tag at level 1 named "stream:stream" (or any "<prefix>:stream") is a stream restart
//   (after TLS or SASL the server opens a new stream element without closing the old one): the
//   scanner goes back to level 1 between stanzas.
// - Once a limit is passed the scanner stays at that fault; the bytes after it are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class XmlStreamScanner {
 public:
  enum class Fault { none, stanzaTooLarge, textTooLarge };

  struct Step {
    std::size_t consumed = 0;  // bytes looked at
    bool stanzaEnded = false;  // the last byte looked at ended a stanza (or other markup) at level 1
    // The stanza that ended was past a byte limit (this one) and skipped.
    Fault skipped = Fault::none;
  };

  // Looks at `bytes` until their end, the end of a stanza or a fault, whichever comes first; the
  // bytes looked at that are not left out are appended to `kept` (a "<" at the end of `bytes` is
  // kept or left out with the byte after it).
  Step scan(std::string_view bytes, std::string* kept = nullptr);
  // Looks at all of `bytes` (stanza ends included); the fault, if any.
  Fault feed(std::string_view bytes, std::string* kept = nullptr);

  Fault fault() const { return fault_; }
  // Open elements, the stream element included.
  std::size_t openElements() const { return depth_; }
  // Inside a stanza or other markup at stream level (begun and not yet ended).
  bool inStanza() const { return inUnit_; }
  // The unit begun is a stanza that would be skipped past a byte limit (an element at stream
  // level whose name begins as a name can): its bytes are held until its end. Any other unit
  // (the stream header, a comment, bytes that are no XML) ends the stream past a byte limit.
  bool skippable() const { return inUnit_ && unitIsStanza_; }
  // The unit begun is a stanza past a byte limit, followed to its end (to kMaxSkippedStanzaBytes)
  // without keeping any more of it.
  bool skipping() const { return skipping_ != Fault::none; }
  // The element name of the last stanza that began (as written, with any prefix; at most 64 bytes).
  const std::string& stanzaName() const { return stanzaName_; }
  // Whether what was looked at so far ends between two stanzas of an open stream (no stanza, tag
  // or other markup begun and not finished): where whitespace may go without changing anything.
  bool betweenStanzas() const { return fault_ == Fault::none && depth_ == 1 && !inUnit_ && state_ == State::text; }
  // Back to a new stream (nothing received).
  void reset() { *this = XmlStreamScanner(); }

 private:
  enum class State {
    text,        // character data (or between stanzas)
    markupOpen,  // after "<"
    startTag,    // in a start tag, outside attribute values
    attribute,   // in an attribute value
    endTag,      // in an end tag
    bang,        // after "<!": a comment, CDATA or a declaration, not yet told apart
    comment,     // in "<!-- ... -->"
    cdata,       // in "<![CDATA[ ... ]]>"
    declaration, // in "<!DOCTYPE ...>" and the like (brackets and quotes followed)
    instruction, // in "<? ... ?>"
  };

  // Inside a stanza, in character data at `from`: takes the ordinary content that follows whole
  // (character data, start and empty-element tags that are not left out, end tags that leave the
  // stanza open); where the byte-by-byte states go on: a "<" it does not take, or the end.
  std::size_t takeOrdinaryContent(std::string_view bytes, std::size_t from);
  bool count(std::size_t bytes);      // the unit's bytes; false past the limit
  bool countText(std::size_t bytes);  // a text node's bytes inside a stanza
  // A byte limit is passed: a stanza is skipped from here on (true), anything else fails.
  bool overLimit(Fault fault);
  std::size_t unitLimit() const;
  void unitEnded(Step& step);
  void fail(Fault fault) { fault_ = fault; }
  // A start tag begins inside a stanza: whether its element is past the depth limit or past the
  // children limit of the element open at `depth_` (it is counted as a child).
  bool opensTooMuch();

  State state_ = State::text;
  Fault fault_ = Fault::none;
  std::size_t depth_ = 0;        // open elements, the stream element included
  bool inUnit_ = false;          // inside a stanza or other markup that began at level 1
  std::size_t unitBytes_ = 0;
  std::size_t textBytes_ = 0;
  char quote_ = 0;               // the quote of the attribute value
  bool slashBeforeEnd_ = false;  // the start tag's last byte so far was "/"
  std::string head_;             // the first bytes of a "<!" construct or of a level-1 tag name
  std::size_t declarationBrackets_ = 0;
  char declarationQuote_ = 0;
  int closerSeen_ = 0;           // "-" / "]" / "?" bytes just seen towards the construct's end
  bool unitIsTagAtStreamLevel_ = false;  // the start tag began at level 1 (its name goes to head_)
  bool nameDone_ = false;               // the start tag's name is complete
  std::vector<std::uint32_t> children_;  // child elements of each open element, by depth
  bool leftOut_ = false;                 // inside an element that is left out
  bool unitIsStanza_ = false;            // the unit is an element at stream level (not the header)
  Fault skipping_ = Fault::none;         // the unit is a stanza being skipped, past this limit
  std::string stanzaName_;
  std::size_t leftOutAt_ = 0;            // `depth_` when the element left out began
};

const char* toString(XmlStreamScanner::Fault fault);

}  // namespace quorvane
