// What one XMPP stream from a server may hold. The stream's byte scanner (XmlStreamScanner) checks
// these before the XML parser sees the bytes, so no partial tree past them is ever built:
// - a stanza past a byte limit (its own bytes, or one of its text nodes) is skipped whole: the
//   parser never sees any of it, and the stream goes on with the next stanza (the server would
//   hand an unacknowledged stanza over again at every login, so ending the stream for it would
//   end every stream). Only a stanza past kMaxSkippedStanzaBytes, or other markup between stanzas
//   past a byte limit, is treated as a broken stream: the client sends a stream error, closes the
//   stream and reconnects as after any drop;
// - an element past the depth limit, or past the children limit of its parent, is left out of the
//   stanza, which goes on to the parser without it (a server relays what a peer wrote: a peer's
//   stanza must not end the user's stream, nor, sent again after each login, end every stream).
//   Such a stanza past a byte limit is skipped like any other (a roster of more than 8,192 items
//   can be one, and it is asked for at every login). What is left out costs nothing to hold, so
//   a stanza that never ends (elements opened without end, in depth or side by side) is followed
//   at no memory cost until the silence watchdog gives up on it (LibstropheTransport) or until
//   kMaxSkippedStanzaBytes, whichever comes first.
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
// Bytes of a stanza that is being skipped (over kMaxStanzaBytes or kMaxTextBytes): it is followed
// to its end this far, at no memory cost; a stanza longer still ends the stream.
inline constexpr std::size_t kMaxSkippedStanzaBytes = std::size_t{16} << 20;

}  // namespace quorvane::xml_stream_limits
