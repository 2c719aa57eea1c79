// IQManager builders: builder call → exact stanza (golden XML, the random id masked), and the id
// forms the router reads back.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "iq_test_support.h"
#include "platform/clock.h"

namespace quorvane {
namespace {

using iqtest::IqTest;

// The 32 lower-case hex digits hold neither "-" nor "_", which is why the first such character in
// an id marks the start of its tag. Cases append the tag to this pattern.
const std::string kFresh = "[0-9a-f]{32}";
// The form of a version 4 UUID in upper case: the third group starts with 4 and the fourth with 8,
// 9, A or B. Its own four dashes make ids built on it split differently from those built on
// kFresh.
const std::string kUpperUuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

// The stanza's XML with its id replaced by "ID".
std::string masked(XmlElement stanza) {
  // The stanza is taken by value, so the caller's copy keeps its real id. The check comes first
  // because setting the attribute on a stanza without one would add it and hide the loss.
  if (stanza.hasAttribute("id")) stanza.setAttribute("id", "ID");
  return stanza.toXml();
}

// One row of the table. The id and the XML are kept apart because the id is random: its form is
// matched by a pattern, while the rest is compared character by character.
struct GoldenCase {
  const char* name;
  // A std::function lets rows with and without captures share one type. Two rows capture locals of
  // the test by reference, so the table must not outlive them.
  std::function<XmlElement(const IQManager&)> build;
  std::string idPattern;  // regex over the whole id
  std::string xml;        // with the id masked
};

class IqBuilderGolden : public IqTest {};

TEST_F(IqBuilderGolden, EveryBuilderGivesItsExactStanza) {
  // The builder takes the "to" address of the stanza from this JID.
  ProfileDetails groupProfile{std::string("team1@mix.chat.example")};
  // The angle brackets check that text is escaped: the expected XML holds &lt;One&gt;. The group
  // name "Team & co" in a later row does the same for the ampersand.
  groupProfile.nickName = "Team <One>";
  groupProfile.image = "img";
  groupProfile.thumbImage = "thumb";
  GroupCallDetails call;
  // Two fields look alike and go to different attributes: status becomes "status" and callStatus
  // becomes "call_status". The unlikely value "call_status" here would show up at once if the two
  // were swapped.
  call.status = "call_status";
  call.roomId = "room-9";
  call.groupId = "team1";
  call.callType = "video";
  call.callMode = "onetomany";
  call.callTime = "0";
  // startTime is set to empty and the end time is not set at all; both are still sent, as empty
  // attributes.
  call.startTime = "";
  call.callStatus = "CALLING";
  call.callFrom = "me";
  // The room link goes out under another name, "call_link".
  call.roomLink = "abc-defg-hij";
  call.toUser = "not@sent";  // toUser, sessionStatus, callID, displayName and imageUrl never go out
  call.callID = "not-sent";

  const std::vector<GoldenCase> cases = {
      {"clearChat", [](const IQManager& m) { return m.clearChatIQ("bob@chat.example/res", ChatType::groupChat, true, 1, "m9"); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" remove_user="bob" chat_type="chat" type="chat" favourite="true" status="clear_message" delete_type="1" last_msg_id="m9"/></iq>)"},
      {"clearChatNoAt", [](const IQManager& m) { return m.clearChatIQ("plainuser", ChatType::singleChat, false, -2147483647 - 1, ""); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" remove_user="plainuser" chat_type="chat" type="chat" favourite="false" status="clear_message" delete_type="-2147483648" last_msg_id=""/></iq>)"},
      {"clearChatGroup", [](const IQManager& m) { return m.clearChatIQ("team1@mix.chat.example", ChatType::groupChat, true, 0, ""); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" remove_user="team1" chat_type="chat" type="chat" favourite="true" status="clear_message" delete_type="0" last_msg_id=""/></iq>)"},
      {"clearAllChats", [](const IQManager& m) { return m.clearAllChatsIQ(1); }, kFresh,
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" type="chat" status="clear_all" delete_type="1"/></iq>)"},
      {"updateArchiveChat", [](const IQManager& m) { return m.updateArchiveChatIQ("bob@chat.example", true); }, kFresh,
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" status="update_archive_chat" archive_status="1" to_user="bob@chat.example"/></iq>)"},
      {"getAllArchivedChats", [](const IQManager& m) { return m.getAllArchivedChatsIQ(); }, kFresh,
       R"(<iq type="get" id="ID"><query xmlns="jabber:iq:user_activities" status="all_archived_chats"/></iq>)"},
      {"setArchivedSettings", [](const IQManager& m) { return m.setArchivedSettingsIQ(false); }, kFresh,
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" status="user_settings" archive="0"/></iq>)"},
      {"getUserSettings", [](const IQManager& m) { return m.getUserSettingsIQ(); }, kFresh,
       R"(<iq type="get" id="ID"><query xmlns="jabber:iq:user_activities" status="user_settings"/></iq>)"},
      {"deleteMessages", [](const IQManager& m) { return m.deleteMessagesIQ("bob@chat.example", {"a", "b", "c"}, ChatType::groupChat); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" message_ids="a,b,c" chat_type="chat" status="delete_message" to_user="bob@chat.example" type="chat"/></iq>)"},
      {"deleteMessagesOne", [](const IQManager& m) { return m.deleteMessagesIQ("bob@chat.example", {"a"}, ChatType::singleChat); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" message_ids="a" chat_type="chat" status="delete_message" to_user="bob@chat.example" type="chat"/></iq>)"},
      {"deleteMessagesNone", [](const IQManager& m) { return m.deleteMessagesIQ("bob@chat.example", {}, ChatType::singleChat); },
       kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_activities" message_ids="" chat_type="chat" status="delete_message" to_user="bob@chat.example" type="chat"/></iq>)"},
      {"deleteCallLogsAll", [](const IQManager& m) { return m.deleteCallLogsIQ(true, ""); }, kFresh,
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" type="calllog" status="clear_all" calllog_ids="" remove_message_user="me@chat.example"/></iq>)"},
      {"deleteCallLogsSome", [](const IQManager& m) { return m.deleteCallLogsIQ(false, "c1,c2"); }, kFresh,
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" type="calllog" status="clear_message" calllog_ids="c1,c2" remove_message_user="me@chat.example"/></iq>)"},
      {"getBlockedMeList", [](const IQManager& m) { return m.getBlockedMeListIQ(); }, kUpperUuid + "-blockedMe",
       R"(<iq type="get" id="ID"><query xmlns="jabber:iq:user_activities" status="block_user"/></iq>)"},
      {"hideLastSeen", [](const IQManager& m) { return m.hideLastSeenIQ("1"); }, kFresh + "-hideLastSeen",
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" status="hide_lastseen" mode="1"/></iq>)"},
      {"registerUpdate", [](const IQManager& m) { return m.registerUpdateIQ(); }, kFresh + "-register_update",
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" to_user="me@chat.example" status="register_update"/></iq>)"},
      {"webLogout", [](const IQManager& m) { return m.webLogoutIQ("sock-et-1"); }, "sock-et-1-webUserLogout",
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:user_activities" status="user_logout" socket_id="sock-et-1"/></iq>)"},
      {"favouriteCommon", [](const IQManager& m) { return m.favouriteMessageIQ("x_status", "m1", "bob@chat.example"); }, kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_fav" message_id="m1" to_user="bob@chat.example" status="x_status"/></iq>)"},
      {"setFavourite", [](const IQManager& m) { return m.setFavouriteMessageIQ("m1", "bob@chat.example"); }, kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_fav" message_id="m1" to_user="bob@chat.example" status="set_favourite_message"/></iq>)"},
      {"updateFavourite", [](const IQManager& m) { return m.updateFavouriteMessageIQ("m1", "bob@chat.example"); }, kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_fav" message_id="m1" to_user="bob@chat.example" status="update_favourite_message"/></iq>)"},
      {"clearAllFavourites", [](const IQManager& m) { return m.clearAllFavouriteMessagesIQ(); }, kFresh,
       R"(<iq xmlns="jabber:client" type="set" id="ID"><query xmlns="jabber:iq:user_fav" status="clearall_favourite_message"/></iq>)"},
      {"getParticipants", [](const IQManager& m) { return m.getParticipantsIQ("team1@mix.chat.example"); }, kFresh,
       R"(<iq type="get" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="get_participants"/></iq>)"},
      {"getGroupProfile", [](const IQManager& m) { return m.getGroupProfileIQ("team1@mix.chat.example", "team1"); }, kFresh + "_getGroupProfile",
       R"(<iq xmlns="jabber:client" type="get" id="ID" to="team1@mix.chat.example" from="me@chat.example"><query xmlns="jabber:iq:mixgroupchat" group_id="team1" status="get_group_profile"/></iq>)"},
      {"getGroups", [](const IQManager& m) { return m.getGroupsIQ(); }, kFresh + "_getGroups",
       R"(<iq type="get" id="ID" to="me@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="get_group_id"/></iq>)"},
      {"groupTypingComposing", [](const IQManager& m) { return m.groupTypingStatusIQ("team1@mix.chat.example", ChatState::composing); }, kFresh + "_groupTyping",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="composing"><no-store xmlns="urn:xmpp:hints"/></query></iq>)"},
      {"groupTypingGone", [](const IQManager& m) { return m.groupTypingStatusIQ("team1@mix.chat.example", ChatState::gone); }, kFresh + "_groupGone",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="gone"><no-store xmlns="urn:xmpp:hints"/></query></iq>)"},
      {"groupTypingPaused", [](const IQManager& m) { return m.groupTypingStatusIQ("team1@mix.chat.example", ChatState::paused); }, kFresh + "_",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="paused"><no-store xmlns="urn:xmpp:hints"/></query></iq>)"},
      {"createGroup", [](const IQManager& m) { return m.createGroupIQ("Team & co", {"a@chat.example", "b@chat.example"}, "img", "g1"); }, kFresh + "_getCreateGroup",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="create_group" group_id="g1"><profile><vCard xmlns="vcard-temp"><nickName>Team &amp; co</nickName><image>img</image></vCard></profile><participants><participant>a@chat.example</participant><participant>b@chat.example</participant></participants></query></iq>)"},
      {"createGroupEmpty", [](const IQManager& m) { return m.createGroupIQ("T", {}, "", "g1"); }, kFresh + "_getCreateGroup",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="create_group" group_id="g1"><profile><vCard xmlns="vcard-temp"><nickName>T</nickName><image/></vCard></profile><participants/></query></iq>)"},
      {"addParticipants", [](const IQManager& m) { return m.addParticipantsIQ("Team", "team1@mix.chat.example", {"a@chat.example"}); }, kFresh + "_getAddParticipant",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="add_participants"><subscriptions><subscribe node="urn:xmpp:mix:nodes:messages"/><subscribe node="urn:xmpp:mix:nodes:presence"/><subscribe node="urn:xmpp:mix:nodes:participants"/><subscribe node="urn:xmpp:mix:nodes:subject"/><subscribe node="urn:xmpp:mix:nodes:config"/></subscriptions><participants><participant>a@chat.example</participant></participants><nick>Team</nick></query></iq>)"},
      {"removeParticipant", [](const IQManager& m) { return m.removeParticipantIQ("team1@mix.chat.example", "a@chat.example"); }, kFresh + "_getAdminRemoveParticipant",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="admin_remove_participant"><participant>a@chat.example</participant></query></iq>)"},
      {"updateGroupProfile", [&](const IQManager& m) { return m.updateGroupProfileIQ(groupProfile); }, kFresh + "_groupProfileUpdate",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="set_group_info"><profile><vCard xmlns="vcard-temp"><thumbImage>thumb</thumbImage><nickName>Team &lt;One&gt;</nickName><image>img</image></vCard></profile></query></iq>)"},
      {"makeAdmin", [](const IQManager& m) { return m.makeAdminIQ("team1@mix.chat.example", "a@chat.example"); }, kFresh + "_makeAdmin",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="make_admin"><participant>a@chat.example</participant></query></iq>)"},
      {"deleteGroup", [](const IQManager& m) { return m.deleteGroupIQ("team1@mix.chat.example", "me@chat.example"); }, kFresh + "_deleteGroup",
       R"(<iq xmlns="jabber:client" type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="user_delete_group"><participant>me@chat.example</participant></query></iq>)"},
      {"exitGroup", [](const IQManager& m) { return m.exitGroupIQ("team1@mix.chat.example", "me@chat.example", "admin_exit_group"); }, kFresh + "_adminUserExitGroup",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="admin_exit_group"><participant>me@chat.example</participant></query></iq>)"},
      {"recallGroup", [](const IQManager& m) { return m.deleteForEveryoneIQ("team1@mix.chat.example", {"m1", "m2"}, ChatType::groupChat); }, kFresh + "-deleteForEveryOne",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="recall" chat_type="normal" msgid="m1"/></iq>)"},
      {"recallGroupNoIds", [](const IQManager& m) { return m.deleteForEveryoneIQ("team1@mix.chat.example", {}, ChatType::groupChat); }, kFresh + "-deleteForEveryOne",
       R"(<iq type="set" id="ID" to="team1@mix.chat.example"><query xmlns="jabber:iq:mixgroupchat" status="recall" chat_type="normal" msgid=""/></iq>)"},
      {"recallSingle", [](const IQManager& m) { return m.deleteForEveryoneIQ("bob@chat.example", {"m1", "m2"}, ChatType::singleChat); }, kFresh + "-deleteForEveryOne",
       R"(<message id="ID" to="bob@chat.example" type="chat"><recall xmlns="urn:xmpp:receipts" id="m1" chat_type="chat"/></message>)"},
      {"recallBroadcastNoIds", [](const IQManager& m) { return m.deleteForEveryoneIQ("bob@chat.example", {}, ChatType::broadcast); }, kFresh + "-deleteForEveryOne",
       R"(<message id="ID" to="bob@chat.example" type="chat"><recall xmlns="urn:xmpp:receipts" id="" chat_type="chat"/></message>)"},
      {"getRoster", [](const IQManager& m) { return m.getRosterIQ(); }, kFresh,
       R"(<iq type="get" id="ID"><query xmlns="jabber:iq:roster"/></iq>)"},
      {"getVCard", [](const IQManager& m) { return m.getVCardIq("bob@chat.example"); }, kFresh,
       R"(<iq type="get" id="ID" to="bob@chat.example"><vCard xmlns="vcard-temp"/></iq>)"},
      {"getLastSeen", [](const IQManager& m) { return m.getLastSeenIQ("bob@chat.example"); }, kFresh + "-getLastSeen",
       R"(<iq type="get" id="ID" to="bob@chat.example"><query xmlns="jabber:iq:last"/></iq>)"},
      {"getBlockList", [](const IQManager& m) { return m.getBlockListIQ(); }, kFresh + "-blocklist",
       R"(<iq type="get" id="ID"><blocklist xmlns="urn:xmpp:blocking"/></iq>)"},
      {"block", [](const IQManager& m) { return m.blockUserIQ("bob@chat.example"); }, kFresh + "-block-bob",
       R"(<iq type="set" id="ID"><block xmlns="urn:xmpp:blocking"><item jid="bob@chat.example"/></block></iq>)"},
      {"unblock", [](const IQManager& m) { return m.unblockUserIQ("bob@chat.example"); }, kFresh + "-unblock-bob",
       R"(<iq type="set" id="ID"><unblock xmlns="urn:xmpp:blocking"><item jid="bob@chat.example"/></unblock></iq>)"},
      {"callInitiate", [&](const IQManager& m) { return m.callInitiateIQ(call, {"u1", "u2"}, {"u3"}); }, kFresh + "-callInitiate",
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:media_call_activities" status="call_status" room_id="room-9" group_id="team1" call_type="video" call_mode="onetomany" call_time="0" start_time="" end_time="" call_status="CALLING" call_from="me" call_link="abc-defg-hij"><users><user>u1</user><user>u2</user></users><invite><user>u3</user></invite></query></iq>)"},
      {"callInitiateEmpty", [](const IQManager& m) { return m.callInitiateIQ(GroupCallDetails{}, {}, {}); }, kFresh + "-callInitiate",
       R"(<iq type="set" id="ID"><query xmlns="jabber:iq:media_call_activities" status="" room_id="" group_id="" call_type="" call_mode="" call_time="" start_time="" end_time="" call_status="" call_from="" call_link=""><users/><invite/></query></iq>)"},
  };

  // Each row is built once and checked in two steps, the id first and then the stanza with that id
  // masked. Both come from the same object, so they describe the same call.
  for (const auto& c : cases) {
    // The row name is added to each failure inside this pass; without it a mismatch would show the
    // XML but not the builder's name.
    SCOPED_TRACE(c.name);
    const XmlElement stanza = c.build(iq);
    const auto id = stanza.attribute("id");
    // ASSERT ends the whole test here because the next check dereferences the optional. The later
    // checks use EXPECT, so one wrong row does not hide the ones after it.
    ASSERT_TRUE(id.has_value());
    // The pattern has to match from the first to the last character, so an id with a wrong or
    // doubled tag fails. The real id is printed because the masked XML no longer shows it.
    EXPECT_TRUE(std::regex_match(*id, std::regex(c.idPattern))) << *id;
    EXPECT_EQ(masked(stanza), c.xml);
  }
}

TEST_F(IqBuilderGolden, IdsAreFreshForEveryIq) {
  // A set drops duplicates, so a repeated id shows up as a smaller size at the end.
  std::set<std::string> ids;
  // Four builders run in each of 50 rounds, which gives 4 x 50 = 200 ids. They cover plain hex ids
  // from three builders and the upper-case UUID form from getBlockedMeListIQ, and are compared
  // across builders as well as within one.
  for (int i = 0; i < 50; ++i) {
    ids.insert(*iq.getRosterIQ().attribute("id"));
    ids.insert(*iq.clearAllFavouriteMessagesIQ().attribute("id"));
    ids.insert(*iq.getBlockedMeListIQ().attribute("id"));
    ids.insert(*iq.getVCardIq("bob@chat.example").attribute("id"));
  }
  EXPECT_EQ(ids.size(), 200u);
}

// The router splits an id at "-" and reads the second piece; the group dispatch reads after "_".
TEST_F(IqBuilderGolden, RoutingTagsReadBackFromTheIds) {
  // Returns the text between the first and second "-". For "abc-block-bob" the dashes are at 3 and
  // 9, so it takes 5 characters from position 4: "block". With one dash it returns the rest of the
  // id, and with none an empty text.
  const auto secondDashPiece = [](const std::string& id) {
    const auto first = id.find('-');
    if (first == std::string::npos) return std::string();
    const auto second = id.find('-', first + 1);
    // The npos count makes substr run to the end, which is the usual case of a tag that closes the
    // id.
    return id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  };
  // Every id here starts with a dash-free random part, so the second piece is the tag. Text after
  // the tag may hold dashes: blocking "b-x" gives an id ending in "-block-b-x", and the piece read
  // is still "block". This is why the user part has to follow the tag and not precede it.
  const struct {
    // The struct owns the stanza, so the ids can be read later in the loop without rebuilding
    // anything.
    XmlElement stanza;
    std::string tag;
  } dashed[] = {
      {iq.getRecentChatProfilesIQ(), "get_recentchat_profile"}, {iq.hideLastSeenIQ("0"), "hideLastSeen"},
      {iq.registerUpdateIQ(), "register_update"},
      {iq.deleteForEveryoneIQ("b@chat.example", {"m"}, ChatType::singleChat), "deleteForEveryOne"},
      {iq.getLastSeenIQ("b@chat.example"), "getLastSeen"}, {iq.getBlockListIQ(), "blocklist"},
      {iq.blockUserIQ("b-x@chat.example"), "block"}, {iq.unblockUserIQ("b@chat.example"), "unblock"},
      {iq.updateProfileIQ(QorProfile(std::nullopt)), "profileUpdate"},
      {iq.callInitiateIQ(GroupCallDetails{}, {}, {}), "callInitiate"},
  };
  // Changing a tag in a builder breaks this comparison, a reminder that the reader of the answers
  // depends on the same text.
  for (const auto& d : dashed) EXPECT_EQ(secondDashPiece(*d.stanza.attribute("id")), d.tag);

  // These two begin with a text holding "-": the tag is the last piece.
  const std::string blockedMe = *iq.getBlockedMeListIQ().attribute("id");
  // The splitter above would return the second group of the UUID for this id, and "1" for
  // "s-1-webUserLogout". Reading from the end avoids both.
  EXPECT_TRUE(blockedMe.ends_with("-blockedMe"));
  EXPECT_TRUE(iq.webLogoutIQ("s-1").attribute("id")->ends_with("-webUserLogout"));

  // Group tags follow "_", so a tag may not be moved behind a "-" without changing its reader.
  const std::string group = *iq.makeAdminIQ("g@mix.chat.example", "p").attribute("id");
  // Cutting at the first "_" works because the hex part has none. If the separator were lost, find
  // would return npos, npos + 1 wraps to 0, and the whole id would be compared and fail.
  EXPECT_EQ(group.substr(group.find('_') + 1), "makeAdmin");
}

TEST_F(IqBuilderGolden, GroupServiceAddressFollowsTheStoredJid) {
  // The same iq object is used for each stored JID below, so the builder has to read the setting
  // at every call and may not keep an earlier value. With no JID stored the address reads as empty
  // and the stanza is still built.
  QorDefaults::setMyJid("");
  EXPECT_EQ(iq.getGroupsIQ().attributeValue("to"), "");
  QorDefaults::setMyJid("nodomain");
  // Without an "@" there is no domain to prefix, so the stored text is used unchanged.
  EXPECT_EQ(iq.getGroupsIQ().attributeValue("to"), "nodomain");
  QorDefaults::setMyJid("someone@chat.example");
  EXPECT_EQ(iq.getGroupsIQ().attributeValue("to"), "someone@mix.chat.example");
  QorDefaults::setMyJid("");
  // Call log deletion also names the stored user; with none stored the value reads as empty, and
  // the query is there all the same.
  EXPECT_EQ(iq.deleteCallLogsIQ(true, "").child("query")->attributeValue("remove_message_user"), "");
}

TEST_F(IqBuilderGolden, GroupProfileWithoutJidStillBuilds) {
  // A profile may lack a JID. The builder then has to do without the address and must not
  // dereference the empty optional.
  const XmlElement stanza = iq.updateGroupProfileIQ(ProfileDetails(std::nullopt));
  EXPECT_EQ(stanza.attributeValue("to"), "");
  // Checks that the body is still built, not just an empty iq.
  EXPECT_NE(stanza.child("query"), nullptr);
}

TEST_F(IqBuilderGolden, RecentChatProfilesCarryTodayInTheDeviceTimeZone) {
  // 2024-03-05 23:30 UTC is already 6 March in Tokyo and still 5 March in New York.
  const auto moment = std::chrono::system_clock::from_time_t(1709681400);
  // The fake time stays in force for the whole process until it is reset, so the last line of this
  // test has to give the real clock back.
  platform::Clock::setFake(moment);
  const char* previous = std::getenv("TZ");
  // The text is copied because the pointer from getenv may become invalid once setenv changes the
  // variable. The optional keeps "not set" apart from "set to an empty text", which have to be
  // restored differently.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  // The moment is 08:30 on the 6th in Tokyo and 18:30 on the 5th in New York. A builder that used
  // UTC would fail on the Tokyo row, while the New York row guards against a shift in the wrong
  // direction.
  const struct {
    const char* tz;
    const char* date;
  } cases[] = {{"UTC", "2024-03-05"}, {"Asia/Tokyo", "2024-03-06"}, {"America/New_York", "2024-03-05"}};
  for (const auto& c : cases) {
    // The 1 allows an existing value to be overwritten; with 0 the first zone would stay for all
    // rows.
    setenv("TZ", c.tz, 1);
    // Makes the C library read TZ again, so that local time conversions follow the new zone.
    tzset();
    const XmlElement stanza = iq.getRecentChatProfilesIQ();
    // EXPECT lets the loop go on after a mismatch, so the restoring lines below are still reached.
    // An ASSERT here would return early and leave the fake clock and the zone to later tests.
    EXPECT_EQ(masked(stanza),
              std::string(R"(<iq type="get" id="ID"><query xmlns="jabber:iq:user_activities" updated_at=")") +
                  c.date + R"(" status="get_recentchat_profile"/></iq>)")
        << c.tz;
  }
  // The zone belongs to the whole process, so it goes back to exactly what it was, and tzset has
  // to follow once more for that to take effect.
  if (saved) setenv("TZ", saved->c_str(), 1); else unsetenv("TZ");
  tzset();
  platform::Clock::setFake(std::nullopt);
}

}  // namespace
}  // namespace quorvane
