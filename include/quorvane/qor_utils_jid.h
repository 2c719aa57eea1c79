// QorUtils: JIDs, identifiers, random texts and time values.
//
// JID forms:
//   user   <user id>@<xmpp domain>              the id used unchanged
//   group  <group id>@mix.<xmpp domain>
//   own    myJid trimmed and lower-cased, resource "Mobile-" + 8 characters of the device
// Operations that read the settings read them at each call.
// Code: src/core/qor_utils_jid.cpp; getTimeInMillis in src/platform/message_time.cpp (the records
// of src/model/ stamp their creation time with it).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorvane {

namespace QorUtils {

// ---- JIDs (read QorDefaults at each call) ----

// <id>@<xmppDomain>. Throws 803 "argument passed for unique id is empty" for an empty id and
// 807 (ChatManager not initialised) when no XMPP domain is stored.
std::string getJid(const std::string& from);
// The user's own JID: the stored XMPP user name lower-cased (as the stream logs in), "@" and the
// XMPP domain; throws 807 when none is stored, else as getJid.
std::string getMyJid();
// The part before the first "@". Throws arguments_empty_or_nil "Invalid Jid" 808 for an
// invalid JID or an empty user part.
std::string getIdFromJid(const std::string& jid);
// The part before the first "/". Throws invalid_jid "Invalid Jid" 799 for an invalid JID.
std::string getJidWithoutResource(const std::string& jid);
// Contains "@" and the stored XMPP domain (anywhere: containment, not a suffix test).
bool isValidJid(const std::optional<std::string>& jid);
// Exactly equal (case-sensitive) to the stored own JID; false for absent or empty.
bool isMyJid(const std::optional<std::string>& jid);
// <groupId>@mix.<xmppDomain>; never throws.
std::string getGroupJid(const std::string& groupId);
// "mix." + the XMPP domain.
std::string groupToJidString();
// Present, not empty and containing "@mix".
bool isValidGroupJid(const std::optional<std::string>& groupJid);
// Present, containing "mix." and a valid JID.
bool isItGroupJid(const std::optional<std::string>& groupJid);
// The 8-character device part of the XMPP resource (from the vendor identifier without "-",
// or 16 random characters when there is none). Stores nothing.
std::string getDeviceID();


// ---- identifiers ----

// A fresh random UUID, without "-", lower-case: 32 lower-case hexadecimal characters.
std::string generateUniqueId();
// `of` characters from [a-zA-Z0-9], uniform, from the system's cryptographic random source.
// Throws arguments_empty_or_nil "argument passed for id is empty" 803 when `of` < 1.
std::string randomString(int of);

// A fixed text of the unique-id form; nothing in the library reads it.
inline constexpr const char* replyMessageId = "7c2b9e04d1a34f6b8e5a0c93f1d27b48";

// ---- time values ----

// The message-time value: whole milliseconds since 1970 (cut towards zero) times 1000, i.e. a
// microsecond count with millisecond resolution (about 1.7e15 in 2024). Stored message, recent,
// pin and receipt times use it; 0 means "not happened yet".
double getTimeInMillis();
// True milliseconds since 1970, rounded to the nearest whole number.
double getUTCTimeInMillis();

}  // namespace QorUtils

// A date in milliseconds since 1970, rounded to the nearest whole number.
double millisecondsSince1970(std::chrono::system_clock::time_point date);

// The older helper holder; its other operations live in the headers of their areas.
namespace Utils {
// As QorUtils::randomString, but never throws: 0 (or a negative length) gives "".
std::string randomString(int of);
}  // namespace Utils

}  // namespace quorvane
