/*
 * Checks the JSON form of profiles, recent chats, groups, receipts and drafts. Most tests encode a
 * record built in code, compare its keys or their number, then remove or change a key and decode
 * again to learn which ones are required. The key counts are exact, so a field added to one of
 * these records needs its count changed here. Nested records follow the same strictness: a part
 * that cannot be read fails the record around it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/group_records.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"

using namespace quorvane;
using nlohmann::json;

namespace {
// If a record cannot be encoded this yields JSON null, so the comparison that follows fails
// instead of an empty optional being read.
json encoded(const auto& record) { return json::parse(encodeJson(record).value_or("null")); }
}  // namespace

TEST(ProfileDetailsJson, DefaultsKeysAndFailures) {
  const ProfileDetails p("a@x");
  const json j = encoded(p);
  EXPECT_EQ(j.size(), 26u);
  EXPECT_FALSE(j.contains("nick"));
  EXPECT_EQ(j["isSyncNeeded"], true);
  EXPECT_EQ(j["contactType"], "local");
  EXPECT_EQ(j["profileChatType"], "singlechat");
  EXPECT_EQ(j["groupCreatedTime"], 0);

  struct Case {
    const char* name;
    json patch;
    std::vector<std::string> erase;
    bool ok;
  };
  // The owner's jid may be missing but the email may not. Enum texts must match exactly:
  // "groupchat" is read and "group" is not. The last row renames a key to its regular spelling and
  // must fail, because the record's key really is mobileNUmberPrivacyFlag with a capital U;
  // correcting it would break stored or exchanged JSON.
  const Case cases[] = {
      {"no jid", json::object(), {"jid"}, true},
      {"no email", json::object(), {"email"}, false},
      {"groupchat", {{"profileChatType", "groupchat"}}, {}, true},
      {"group", {{"profileChatType", "group"}}, {}, false},
      {"deleted", {{"contactType", "deleted"}}, {}, true},
      {"lower-case u", {{"mobileNumberPrivacyFlag", false}}, {"mobileNUmberPrivacyFlag"}, false},
  };
  for (const auto& c : cases) {
    json k = j;
    // Patch first, then erase: together the two steps can rename a key, as the last row does.
    k.update(c.patch);
    for (const auto& e : c.erase) k.erase(e);
    EXPECT_EQ(decodeJson<ProfileDetails>(k.dump()).has_value(), c.ok) << c.name;
  }
  json noJid = j;
  noJid.erase("jid");
  EXPECT_FALSE(decodeJson<ProfileDetails>(noJid.dump())->jid);
  EXPECT_EQ(encoded(*decodeJson<ProfileDetails>(j.dump())), j);
}

TEST(QorProfileJson, JidOptionalOthersRequired) {
  QorProfile me("me@x");
  me.name = "Me";
  json j = encoded(me);
  EXPECT_EQ(j.size(), 8u);
  j.erase("jid");
  EXPECT_FALSE(decodeJson<QorProfile>(j.dump())->jid);
  // The jid is already gone and was just shown not to matter, so this failure comes from
  // thumbImage alone.
  j.erase("thumbImage");
  EXPECT_FALSE(decodeJson<QorProfile>(j.dump()));
}

TEST(RecentChatJson, OptionalEnumsAndRequiredFlags) {
  RecentChat r;
  r.jid = "g@mix.x";
  r.lastMessageStatus = MessageStatus::seen;
  r.lastMessageType = MessageType::document;
  r.profileImage = "img";
  const json j = encoded(r);
  // The two enums are written differently: the status as a number, the message type as a text,
  // where document becomes "file".
  EXPECT_EQ(j["lastMessageStatus"], 4);
  EXPECT_EQ(j["lastMessageType"], "file");
  auto back = decodeJson<RecentChat>(j.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(encoded(*back), j);

  const json plain = encoded(RecentChat{});
  EXPECT_EQ(plain.size(), 25u);
  EXPECT_TRUE(decodeJson<RecentChat>(plain.dump()));
  // The 25 keys of a default record are enough to read it back, but a flag is not optional:
  // leaving out isSelected fails the record instead of reading as false.
  json noSelected = plain;
  noSelected.erase("isSelected");
  EXPECT_FALSE(decodeJson<RecentChat>(noSelected.dump()));
}

TEST(GroupRecordsJson, MembersAndGroups) {
  const GroupModel g("g1");
  EXPECT_EQ(g.groupCreatedTime, "");
  json gj = encoded(g);
  // Keys are removed one after the other from the same object. Without groupId the group still
  // reads, with an empty id; without groupItemId as well it does not.
  gj.erase("groupId");
  EXPECT_FALSE(decodeJson<GroupModel>(gj.dump())->groupId);
  gj.erase("groupItemId");
  EXPECT_FALSE(decodeJson<GroupModel>(gj.dump()));

  GroupParticipantDetail m("m1");
  const json mj = encoded(m);
  EXPECT_EQ(mj.size(), 6u);
  json withProfile = mj;
  json profile = encoded(ProfileDetails("u@x"));
  // A profile that lacks its required email makes the whole member unreadable, rather than leaving
  // the member without a profile.
  profile.erase("email");
  withProfile["profileDetail"] = profile;
  EXPECT_FALSE(decodeJson<GroupParticipantDetail>(withProfile.dump()));
  // The profile sits behind a shared pointer, yet its contents are written inline and come back as
  // a new object.
  m.profileDetail = std::make_shared<ProfileDetails>("u@x");
  EXPECT_EQ(decodeJson<GroupParticipantDetail>(*encodeJson(m))->profileDetail->jid, "u@x");
}

TEST(MessageRecordsJson, ReceiptsAndDrafts) {
  const json u = encoded(UnsentMessage{});
  EXPECT_EQ(u, json({{"textContent", ""},
                     {"mentionedUsers", json::array()},
                     {"mentionSearch", json::array()},
                     {"mentionLocation", json::array()},
                     {"mentionLength", json::array()}}));
  // The only fault is the text "1" in a list that takes numbers; a single bad element fails the
  // draft.
  EXPECT_FALSE(decodeJson<UnsentMessage>(R"({"textContent":"","mentionedUsers":[],"mentionSearch":[],"mentionLocation":["1"],"mentionLength":[]})"));
  auto r = decodeJson<MessageReceipt>(R"({"messageId":"m","time":5})");
  ASSERT_TRUE(r);
  // A receipt without a profile is valid and holds a null pointer, so callers must test it before
  // use. The time, by contrast, is required.
  EXPECT_EQ(r->profileDetails, nullptr);
  EXPECT_FALSE(decodeJson<MessageReceipt>(R"({"messageId":"m"})"));
  const ContactInfo c("Ravi", "+91");
  EXPECT_EQ(c.name, "Ravi");
  EXPECT_EQ(c.mobileNumber, "+91");
  EXPECT_FALSE(decodeJson<DeliveryReceipt>(R"({"receiptId":"r","userJid":"u","messageId":"m","broadcastMessageID":"","sentTime":"0","acknowledgeTime":0,"receivedTime":0,"seenTime":0})"));
}
