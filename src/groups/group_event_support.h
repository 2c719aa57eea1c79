// What the group-event handlers share (GroupXmppEvents in group_member_events.cpp and
// group_info_events.cpp): the notification message of an event, its id, stored profiles and the
// re-save of a group's roster row.
#pragma once

#include <functional>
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
// Writes the group's roster row (groupChat, marked for a member fetch, contact type unknown)
// from the stored profile, or from an empty one for the JID when none is stored, after `change`
// has set what the event carries. The stored row is read inside the write, so every field the
// event does not carry (thumbnail, colour, administrator's block) stays as stored.
void resaveGroupRow(const std::string& groupJid, const std::function<void(ProfileDetails&, bool isStored)>& change);

}  // namespace quorvane::groups
