// What one XMPP stream from a server may hold before the stream is treated as broken: past any of
// these the client sends a stream error, closes the stream and reconnects as after any drop. The
// stream's byte scanner (XmlStreamScanner) checks them before the XML parser sees the bytes, so no
// partial tree past them is ever built.
#pragma once

#include <cstddef>

namespace quorvane::xml_stream_limits {

// Elements nested in one stanza, the stanza itself at level 1.
inline constexpr std::size_t kMaxDepth = 256;
// Bytes of one stanza (or of any other markup between stanzas: a comment, a declaration, the
// stream header).
inline constexpr std::size_t kMaxStanzaBytes = std::size_t{1} << 20;
// Child elements of one element inside a stanza: the parser's tree appends a child by walking its
// siblings, so an element's cost grows with the square of its children.
inline constexpr std::size_t kMaxChildren = 8192;
// Bytes of one text node inside a stanza (character data, entity references and CDATA alike).
inline constexpr std::size_t kMaxTextBytes = std::size_t{256} << 10;

}  // namespace quorvane::xml_stream_limits
