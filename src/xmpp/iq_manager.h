// IQManager: builds every IQ the library sends for its own features (and the one recall message of
// that family), and parses the payloads of the server's answers into records.
//
// Builders are pure: arguments and a few settings in, a new stanza out. They never send, never
// fail and never log. Every IQ they make carries an id, fresh from the CSPRNG, so that every answer
// can be matched to its request; the routing tags after "-" (user requests) and "_" (group
// requests) are read back by the IQ router and the group dispatch and must stay exactly as they
// are here (see kIqTag*).
//
// Parsers are pure too: an answer element in, records out. A payload without the expected shape
// gives an empty or partly filled result, never an error. Whitespace and other non-element nodes
// between list entries are skipped. Enciphered profile fields are deciphered with the profile IV
// and a key made from the owner's user id; a field that cannot be deciphered keeps its text.
//
// Settings read (at each call): myJid, xmppDomain, myXmppUsername, profileIV, myImageToken,
// enableContactSync. Safe to call from any queue: IQManager has no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/group_call_details.h"
#include "quorvane/group_records.h"
#include "quorvane/message_enums.h"
#include "quorvane/profile_details.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xml_element.h"

namespace quorvane {

// The standard chat states (XEP-0085), by their element names.
enum class ChatState { active, composing, paused, inactive, gone };
std::string_view chatStateName(ChatState state);

// Namespaces of the library's own IQs.
inline constexpr char kNsUserActivities[] = "jabber:iq:user_activities";
inline constexpr char kNsUserFav[] = "jabber:iq:user_fav";
inline constexpr char kNsMixGroupChat[] = "jabber:iq:mixgroupchat";
inline constexpr char kNsMediaCallActivities[] = "jabber:iq:media_call_activities";
inline constexpr char kNsRoster[] = "jabber:iq:roster";
inline constexpr char kNsLast[] = "jabber:iq:last";
inline constexpr char kNsBlocking[] = "urn:xmpp:blocking";
inline constexpr char kNsVCard[] = "vcard-temp";
inline constexpr char kNsHints[] = "urn:xmpp:hints";
inline constexpr char kNsReceipts[] = "urn:xmpp:receipts";
inline constexpr char kNsClient[] = "jabber:client";

// Id tags after "-": the second "-"-separated piece of the id (blockedMe and webUserLogout ids
// begin with a text that may itself hold "-").
inline constexpr char kIqTagRecentChatProfile[] = "get_recentchat_profile";
inline constexpr char kIqTagHideLastSeen[] = "hideLastSeen";
inline constexpr char kIqTagRegisterUpdate[] = "register_update";
inline constexpr char kIqTagDeleteForEveryone[] = "deleteForEveryOne";
inline constexpr char kIqTagGetLastSeen[] = "getLastSeen";
inline constexpr char kIqTagBlockList[] = "blocklist";
inline constexpr char kIqTagBlock[] = "block";
inline constexpr char kIqTagUnblock[] = "unblock";
inline constexpr char kIqTagProfileUpdate[] = "profileUpdate";
inline constexpr char kIqTagCallInitiate[] = "callInitiate";
inline constexpr char kIqTagBlockedMe[] = "blockedMe";
// True for the id form of getBlockedMeListIQ() alone: an upper-case UUID with dashes, "-", then
// kIqTagBlockedMe (a block of the user "blockedMe" ends the same way and is not one).
bool isBlockedMeId(std::string_view id);
// The routing tag of a request about users: kIqTagBlockedMe for the blocked-me id form, else the
// second "-"-separated piece of the id ("" when there is none).
std::string iqUserTagOf(std::string_view id);
// The user id a block or unblock request names: the third "-"-separated piece of its id.
std::string iqUserIdOf(std::string_view id);
// The routing key of a group request: the second non-empty "_"-separated piece of its id.
std::string iqGroupKeyOf(std::string_view id);
inline constexpr char kIqTagWebUserLogout[] = "webUserLogout";
// Id tags after "_" (group requests).
inline constexpr char kIqTagGetGroupProfile[] = "getGroupProfile";
inline constexpr char kIqTagGetGroups[] = "getGroups";
inline constexpr char kIqTagGroupTyping[] = "groupTyping";
inline constexpr char kIqTagGroupGone[] = "groupGone";
inline constexpr char kIqTagCreateGroup[] = "getCreateGroup";
inline constexpr char kIqTagAddParticipant[] = "getAddParticipant";
inline constexpr char kIqTagAdminRemoveParticipant[] = "getAdminRemoveParticipant";
inline constexpr char kIqTagGroupProfileUpdate[] = "groupProfileUpdate";
inline constexpr char kIqTagMakeAdmin[] = "makeAdmin";
inline constexpr char kIqTagDeleteGroup[] = "deleteGroup";
inline constexpr char kIqTagAdminUserExitGroup[] = "adminUserExitGroup";

class IQManager {
 public:
  // ---- server activities ("jabber:iq:user_activities") ----
  XmlElement clearChatIQ(std::string_view toJid, ChatType chatType, bool favourite,
                         std::int32_t deleteType, std::string_view lastMessageId) const;
  XmlElement clearAllChatsIQ(std::int32_t deleteType) const;
  XmlElement updateArchiveChatIQ(std::string_view toUser, bool archiveStatus) const;
  XmlElement getAllArchivedChatsIQ() const;
  XmlElement setArchivedSettingsIQ(bool archive) const;
  XmlElement getUserSettingsIQ() const;
  XmlElement deleteMessagesIQ(std::string_view toUser, const std::vector<std::string>& messageIds,
                              ChatType chatType) const;
  // callLogIds: the ids already joined with "," by the caller.
  XmlElement deleteCallLogsIQ(bool isClearAll, std::string_view callLogIds) const;
  XmlElement getBlockedMeListIQ() const;
  XmlElement getRecentChatProfilesIQ() const;
  XmlElement hideLastSeenIQ(std::string_view mode) const;
  XmlElement registerUpdateIQ() const;
  XmlElement webLogoutIQ(std::string_view socketId) const;

  // ---- favourite messages ("jabber:iq:user_fav") ----
  XmlElement favouriteMessageIQ(std::string_view status, std::string_view messageId,
                                std::string_view toUser) const;
  XmlElement setFavouriteMessageIQ(std::string_view messageId, std::string_view toUser) const;
  XmlElement updateFavouriteMessageIQ(std::string_view messageId, std::string_view toUser) const;
  XmlElement clearAllFavouriteMessagesIQ() const;

  // ---- groups ("jabber:iq:mixgroupchat") ----
  XmlElement getParticipantsIQ(std::string_view groupJid) const;
  XmlElement getGroupProfileIQ(std::string_view groupJid, std::string_view groupId) const;
  XmlElement getGroupsIQ() const;
  XmlElement groupTypingStatusIQ(std::string_view groupJid, ChatState state) const;
  XmlElement createGroupIQ(std::string_view name, const std::vector<std::string>& participants,
                           std::string_view image, std::string_view groupId) const;
  XmlElement addParticipantsIQ(std::string_view groupName, std::string_view groupJid,
                               const std::vector<std::string>& participants) const;
  XmlElement removeParticipantIQ(std::string_view groupJid, std::string_view participant) const;
  // A profile without a jid gets an empty "to" (the server answers it with an error).
  XmlElement updateGroupProfileIQ(const ProfileDetails& profile) const;
  XmlElement makeAdminIQ(std::string_view groupJid, std::string_view participant) const;
  XmlElement deleteGroupIQ(std::string_view groupJid, std::string_view participant) const;
  XmlElement exitGroupIQ(std::string_view groupJid, std::string_view participant,
                         std::string_view status) const;

  // A stanza that a queued action sends again after a kill carries the same id each time: the
  // fresh part of its id (before a routing tag's "-" or "_") becomes `head`.
  static void setReplayId(XmlElement& stanza, std::string_view head);

  // Delete for everyone: for a group chat an IQ with status "recall"; for a single or broadcast
  // chat a "chat" message holding a "recall" in "urn:xmpp:receipts". Only the first id is sent.
  XmlElement deleteForEveryoneIQ(std::string_view toJid, const std::vector<std::string>& messageIds,
                                 ChatType chatType) const;

  // ---- standard namespaces ----
  XmlElement getRosterIQ() const;
  // A vCard get addressed to the user's bare JID (its answer is matched by the fresh id alone).
  XmlElement getVCardIq(std::string_view jid) const;
  XmlElement getLastSeenIQ(std::string_view jid) const;
  XmlElement getBlockListIQ() const;
  XmlElement blockingIQ(std::string_view action, std::string_view jid) const;
  XmlElement blockUserIQ(std::string_view jid) const;
  XmlElement unblockUserIQ(std::string_view jid) const;
  // nickName, mobileNumber and email go enciphered; one that cannot be enciphered is left out.
  XmlElement updateProfileIQ(const QorProfile& profile) const;

  // ---- calls ("jabber:iq:media_call_activities") ----
  // An absent field of the record is written as an empty attribute; "users" and "invite" are
  // present also when empty.
  XmlElement callInitiateIQ(const GroupCallDetails& details, const std::vector<std::string>& users,
                            const std::vector<std::string>& inviteUsers) const;

  // ---- parsers of the answers ----
  ProfileDetails parseVCard(std::string_view jid, const XmlElement& vCard) const;
  std::vector<ProfileDetails> parseRoster(const XmlElement& iq) const;
  std::vector<ProfileDetails> parseRecentChatProfiles(const XmlElement& iq) const;
  std::vector<std::string> parseBlockList(const XmlElement& iq) const;
  std::vector<std::string> parseBlockedMe(const XmlElement& iq) const;
  std::optional<std::string> parseLastSeen(const XmlElement& iq) const;
  std::vector<ProfileDetails> parseGroups(const XmlElement& iq) const;
  GroupModel parseGroupModel(std::string_view groupId, const XmlElement& groupDetails,
                             const XmlElement& vCard) const;
  GroupModel parseGroupProfileModel(std::string_view groupId, const XmlElement& vCard,
                                    std::string_view itemId) const;
  std::vector<ProfileDetails> parseParticipants(const XmlElement& participants) const;
};

}  // namespace quorvane
