// Keys for rows that arrive in bursts (a group message's receipts): 32 lower-case hexadecimal
// digits laid out like a version-7 UUID (RFC 9562) — 48 bits of milliseconds since 1970, then
// 74 random bits — so that keys made one after the other sort one after the other. An insert then
// touches the right edge of the key index instead of a random leaf page, and a burst of rows
// dirties a few pages instead of one per row.
//
// The random part is drawn once per millisecond and thread; later keys of the same millisecond
// count up from it (and a clock that steps back keeps the last millisecond), so the keys a thread
// makes are strictly increasing. Keys of different threads or processes differ in their random
// part (74 bits).
#pragma once

#include <string>

namespace quorvane::database {

// A new key, stamped with platform::Clock::now().
std::string timeOrderedId();

}  // namespace quorvane::database
