// What the group-event handlers share (GroupXmppEvents in group_member_events.cpp and
// group_info_events.cpp): the notification message of an event, its id and stored profiles (the
// re-save of a group's roster row is in group_rows.h).
#pragma once

#include <memory>
#include <string>

#include "quorvane/group_records.h"
#include "quorvane/message_body.h"
#include "quorvane/profile_details.h"

namespace quorvane::groups {

// The length of the random id of a notification without an id of its own.
inline constexpr int kNotificationIdLength = 15;

// A local notification message: type "notification", the text, empty reply and nick name, no
// mentions.
MessageDetail notificationDetail(const std::string& messageId, const std::string& text);
// The event's stanza id, or a random id of kNotificationIdLength characters when it is empty.
std::string eventMessageId(const std::string& stanzaId);
// The id a notification of a group new to the device shows as the last message: the group
// chat's last message when it has one, else the notification's own.
std::string recentIdKeepingLastMessage(const std::string& groupJid, const std::string& messageId);
// A participant of a member list (with its JID) as the group's member entry: keyed by its JID,
// its item id ("" without one), admin for the affiliation "o".
GroupParticipantDetail memberEntry(const ProfileDetails& participant, const std::string& groupJid);
// The stored roster profile of the JID, or null.
std::shared_ptr<ProfileDetails> storedProfile(const std::string& jid);
// True (and logged) when the group's chat already holds a message under the event's stanza id:
// the event was handled before (offline storage and a push bring the same event twice), so it
// changes nothing again. False for an empty id.
bool isReplayedEvent(const std::string& groupJid, const std::string& stanzaId, const char* what);
// True when the group's chat holds a name or image change notification with a later message time
// than `time` (an event's time text; one that is no number is never older): the group's card
// already shows a later change.
bool newerInfoChangeStored(const std::string& groupJid, const std::string& time);

}  // namespace quorvane::groups
