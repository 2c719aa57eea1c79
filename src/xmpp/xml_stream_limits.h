// What one XMPP stream from a server may hold. The stream's byte scanner (XmlStreamScanner) checks
// these before the XML parser sees the bytes, so no partial tree past them is ever built:
// - a stanza past a byte limit (its own bytes, or one of its text nodes) is skipped whole: the
//   parser never sees any of it, and the stream goes on with the next stanza (the server would
//   hand an unacknowledged stanza over again at every login, so ending the stream for it would
//   end every stream). Only a stanza past kMaxSkippedStanzaBytes, one with an element left out
//   past kMaxStanzaBytes (below), or other markup between stanzas past a byte limit, is treated as
//   a broken stream: the client sends a stream error, closes the stream and reconnects as after
//   any drop;
// - an element past the depth limit, or past the children limit of its parent, is left out of the
//   stanza, which goes on to the parser without it (a server relays what a peer wrote: a peer's
//   stanza must not end the user's stream, nor, sent again after each login, end every stream).
//   Such a stanza is trimmed only within kMaxStanzaBytes: past it the stream ends at once (it is
//   not skipped). What is left out costs nothing to hold, and no count of bytes tells a stanza that
//   will end from one that never will: a server opening elements without end (a million nested
//   ones, or millions of siblings in a stanza it never closes) would otherwise be followed up to
//   kMaxSkippedStanzaBytes, or, stopping short of it, be held until the silence watchdog gives
//   up. The bound is the stanza limit already there: a peer's over-deep or over-wide stanza
//   within 1 MiB (more than servers relay: prosody's limit is 256 KiB) is trimmed and the stream
//   goes on; one past both limits is no stanza a client writes.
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
