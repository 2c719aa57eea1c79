// Finding the links in a message text, for the link list of a chat's shared-media screen. Nothing
// is ever opened: a word is a link when it reads as an absolute URL of a kind a host can hand on
// (http, https, ftp, mailto, tel, sms with something after the colon), or, failing that, when it
// matches the web-address pattern below as a whole. Code: src/chat/link_detection.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::chatlinks {

// Words longer than this are never links (they are not even tried against the pattern).
inline constexpr std::size_t kMaximumLinkBytes = 2048;

// The web-address pattern, matched against a whole word (PCRE2, under a match limit).
inline constexpr char kWebAddressPattern[] =
    "http[s]?://(([^/:.[:space:]]+(.[^/:.[:space:]]+)*)|([0-9](.[0-9]{3})))(:[0-9]+)?((/[^?#[:space:]]+)([^#[:space:]]+)?"
    "(#.+)?)?";

// The pattern alone, over the whole text; a match limit reached counts as no match.
bool matchesWebAddress(std::string_view word);
// One word, after its own trimming of white space and line breaks.
bool isLink(std::string_view word);
// The links of a text, in text order: the text trimmed of white space and line breaks at both
// ends, split at the space character only (runs of spaces give no empty words; line breaks and
// tabs inside a word stay in it); each word that isLink() accepts, as split (untrimmed).
std::vector<std::string> linksIn(std::string_view text);

}  // namespace quorvane::chatlinks
