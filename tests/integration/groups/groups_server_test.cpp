// The group API against the local back end's group service: A creates a group with an image, B
// fetches its groups and their members, A administers a group from its creation to its deletion.
// Each request is checked as the service received it (its request log) and each completion on the
// main queue; the image goes to the REST double. The library runs as one account per test; the
// others are plain libstrophe clients.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/xmpp_identity.h"
#include "database/message_manager.h"
#include "integration/groups/group_server_fixture.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_defaults.h"
#include "support/peer_stanzas.h"
#include "xmpp/xml_element.h"

namespace {
using namespace quorvane;
using grouptest::contains;
using grouptest::joined;
using grouptest::Json;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The texts of the children `name` of a list element (participants), in order.
std::vector<std::string> listTexts(const XmlElement* list, const std::string& name) {
  std::vector<std::string> out;
  if (list)
    for (const auto* e : list->elements(name)) out.push_back(e->text());
  return out;
}

// One completion: its line in the host log ("done <label> ok" or "done <label> <code> <message>")
// and what it carried.
struct Answer {
  bool ok = false;
  std::optional<QorError> error;
  ResultDict dict;
};

class GroupsServer : public grouptest::GroupServerTest {
 protected:
  // A completion that writes its line into the host log (so its order against the delegate's calls
  // shows) and keeps what it carried under the label.
  QorCompletion answer(const std::string& label) {
    return [this, label](bool ok, std::optional<QorError> error, ResultDict dict) {
      host->add("done " + label + (ok ? " ok" : " " + std::to_string(error ? error->code() : 0) + " " +
                                                   (error ? error->message() : "")));
      answers[label] = Answer{ok, std::move(error), std::move(dict)};
    };
  }
  bool answered(const std::string& label) {
    return until([&] { return answers.count(label) > 0; });
  }
  // Waits for the completion and expects a success.
  void expectSuccess(const std::string& label) {
    ASSERT_TRUE(answered(label)) << joined(host->lines()) << server.logTail();
    EXPECT_TRUE(answers[label].ok) << joined(host->lines());
  }
  // The last request of `status` the service received for the group, parsed; its answer in `answer`.
  std::optional<XmlElement> lastRequest(const std::string& status, std::string* answerText = nullptr) {
    const Json all = serviceRequests(groupId);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)["status"] != status) continue;
      if (answerText) *answerText = (*it)["answer"].get<std::string>();
      return XmlElement::parse((*it)["xml"].get<std::string>());
    }
    return std::nullopt;
  }
  Json restControl(const std::string& method, const std::string& path) {
    const auto a = qortest::httpRequest(method, server.controlUrl() + path, "{}");
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  // The group's stored members as "jid" or "jid*" for admins, sorted.
  std::vector<std::string> memberList() {
    std::vector<std::string> out;
    for (const auto& m : members().getGroupMembers(group)) out.push_back(m.memberJid + (m.isAdminMember ? "*" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::map<std::string, Answer> answers;
  std::string groupId;  // the group's id on the service
  std::int64_t createdMs = 0;  // when the test asked the service to create the group
};

// 1. A creates "Team" with B and C and an image: the image goes to the REST double as a profile
// upload, the service gets the id, the name, the image's token and the participants; the host hears
// didCreateGroup with the id, then the completion carries the stored group.
TEST_F(GroupsServer, ACreatesAGroupWithAnImage) {
  signIn("ann");
  restSignIn("ann");
  restControl("POST", "/control/reset");
  const auto file = deviceRoot.path() / "team.jpg";
  std::ofstream(file, std::ios::binary) << std::string(3000, 'j');

  const auto before = nowMs();
  GroupManager::shared().createGroup("Team", {jid("bob"), jid("cid")}, file.string(), answer("create"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("create"));
  const auto after = nowMs();

  // The upload.
  const Json uploads = restControl("GET", "/control/received?endpoint=media/")["requests"];
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
  std::map<std::string, Json> parts;
  for (const auto& part : uploads[0]["parts"]) parts[part["name"]] = part;
  EXPECT_EQ(parts["type"]["value"], "profile");
  EXPECT_EQ(parts["file"]["size"], 3000);

  // The service's request.
  const auto created = hostLines({"created "});
  ASSERT_EQ(created.size(), 1u) << joined(host->lines());
  groupId = created[0].substr(std::string("created ").size());
  EXPECT_TRUE(std::regex_match(groupId, std::regex("[a-z0-9]{15}"))) << groupId;
  group = groupId + "@mix." + server.domain();
  std::string answerText;
  const auto request = lastRequest("create_group", &answerText);
  ASSERT_TRUE(request) << serviceRequests("").dump();
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(request->attributeValue("to"), "mix." + server.domain());
  const XmlElement* query = request->child("query");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->attributeValue("group_id"), groupId);
  const XmlElement* card = query->child("profile") ? query->child("profile")->child("vCard") : nullptr;
  ASSERT_NE(card, nullptr) << request->toXml();
  EXPECT_EQ(card->child("nickName")->text(), "Team");
  const std::string token = card->child("image")->text();
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}\\.jpg"))) << token;
  EXPECT_EQ(listTexts(query->child("participants"), "participant"),
            (std::vector<std::string>{jid("bob"), jid("cid")}));
  // The token is the uploaded file (curl against the double).
  const auto download = qortest::httpRequest("GET", server.restBaseUrl() + "media/" + token, "", server.caFile(),
                                             {"Authorization: " + QorDefaults::authtoken()});
  EXPECT_EQ(download.body, std::string(3000, 'j'));

  // The host: didCreateGroup with the id, then the completion with the stored group, both on the main queue.
  const auto lines = host->lines();
  const auto createdAt = std::find(lines.begin(), lines.end(), "created " + groupId);
  const auto doneAt = std::find(lines.begin(), lines.end(), "done create ok");
  EXPECT_LT(createdAt, doneAt) << joined(lines);
  const auto* profile = answers["create"].dict.data<std::shared_ptr<ProfileDetails>>();
  ASSERT_TRUE(profile && *profile) << joined(lines);
  EXPECT_EQ((*profile)->jid, group);
  EXPECT_EQ((*profile)->name, "Team");
  EXPECT_EQ((*profile)->image, token);
  EXPECT_GE((*profile)->groupCreatedTime, static_cast<double>(before - 2000)) << "milliseconds";
  EXPECT_LE((*profile)->groupCreatedTime, static_cast<double>(after + 1000)) << "milliseconds";
  EXPECT_EQ(storedGroup()->image, token);
  EXPECT_TRUE(host->allOnMain());
}

// 2. B fetches its groups: the work after login fetches them first; once that fetch and the
// archived chats are done, B's own fetch finds the group stored once, with one "Group created"
// message that is not unread; the members' answer (refused by the service at first) stores the
// members (A admin) and the profiles of A and C, clears the group's mark and tells the host. The
// later fetch sends no second archived-chats request.
TEST_F(GroupsServer, BFetchesItsGroupsAndTheirMembers) {
  groupId = "team2";
  group = groupId + "@mix." + server.domain();
  {
    // B's other device is online while A creates the group, so no event waits for B's library.
    auto otherDevice = peer("bob", "Mobile-other01");
    auto a = peer("ann");
    createdMs = nowMs();
    askCreate(*a, groupId, "Team", {"bob", "cid"});
    ASSERT_TRUE(until([&] { return otherDevice->all(qortest::withChild("event")).size() == 2; }))
        << otherDevice->dump();
  }
  // Until the test lifts it, the service refuses B's member requests: the fetched group keeps its mark.
  refuse(groupId, "get_participants", 100);

  signIn("bob");
  ASSERT_TRUE(until([] { return QorDefaults::isGroupsFetched() && QorDefaults::isArchivedChatsFetched(); }))
      << joined(host->lines());
  ASSERT_TRUE(until([&] {
    return !requestsOf(groupId, "get_participants", jid("bob")).empty() && !hostLines({"groups "}).empty() &&
           !hostLines({"note "}).empty();
  })) << joined(host->lines());
  EXPECT_EQ(hostLines({"note "}), (std::vector<std::string>{"note Group created"}));
  EXPECT_EQ(hostLines({"groups "}), (std::vector<std::string>{"groups " + group}));
  const auto stored = storedGroup();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profileChatType, ChatType::groupChat);
  EXPECT_EQ(stored->name, "Team");
  EXPECT_TRUE(stored->isSyncNeeded) << "marked until its members are stored";
  EXPECT_TRUE(members().getGroupMembers(group).empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Group created"}));
  EXPECT_EQ(idOf("Group created"), "group-" + groupId) << "the list's item id";
  {
    // The notice carries the group's creation time in microseconds, like every other message (the
    // list gives milliseconds, and the service records the creation to the second).
    const auto notice = QorDatabaseController::shared().messageManager().getMessage(idOf("Group created"));
    ASSERT_TRUE(notice);
    EXPECT_GE(notice->messageSentTime, static_cast<double>(createdMs - 2000) * 1000.0);
    EXPECT_LE(notice->messageSentTime, static_cast<double>(nowMs() + 1000) * 1000.0);
  }
  EXPECT_EQ(unread(), 0);
  for (const auto& r : requestsOf(groupId, "get_participants", jid("bob"))) EXPECT_EQ(r["answer"], "error:not-allowed");

  // B's own fetch, the members now answered.
  refuse(groupId, "get_participants", 0);
  GroupManager::shared().getGroups(true, answer("groups"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("groups"));
  EXPECT_EQ(answers["groups"].dict.message(), "Got groups successfully");
  EXPECT_FALSE(answers["groups"].dict.contains("data"));
  ASSERT_TRUE(until([&] { return contains(host->lines(), "members " + group); })) << joined(host->lines());
  EXPECT_EQ(hostLines({"groups "}).size(), 2u) << joined(host->lines());
  EXPECT_EQ(memberList(), (std::vector<std::string>{jid("ann") + "*", jid("bob"), jid("cid")}));
  auto& roster = QorDatabaseController::shared().rosterManager();
  EXPECT_FALSE(storedGroup()->isSyncNeeded);
  for (const char* user : {"ann", "cid"}) {
    const auto profile = roster.getContact(jid(user));
    ASSERT_TRUE(profile) << user;
    EXPECT_EQ(profile->contactType, ContactType::live) << user << " stays a live contact";
  }
  EXPECT_FALSE(roster.getContact(jid("bob"))) << "no roster row for the user";
  EXPECT_EQ(texts(), (std::vector<std::string>{"Group created"})) << "stored once";
  EXPECT_EQ(unread(), 0);
  EXPECT_EQ(requestsOf("bob", "get_group_id", jid("bob")).size(), 2u);
  EXPECT_TRUE(host->allOnMain());
}

// 3. A administers the group it created: each operation's request as the service received it and
// its completion (a success on the main queue), each change reaching A's store through the event
// the service sends back; a refusal scripted on the service gives 801 and changes nothing.
TEST_F(GroupsServer, AAdministersAGroupFromCreationToDeletion) {
  signIn("ann");
  restSignIn("ann");
  auto& groups = GroupManager::shared();
  groups.createGroup("Team", {jid("bob"), jid("cid")}, "", answer("create"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("create"));
  const auto created = hostLines({"created "});
  ASSERT_EQ(created.size(), 1u);
  groupId = created[0].substr(std::string("created ").size());
  group = groupId + "@mix." + server.domain();
  const std::string A = jid("ann"), B = jid("bob"), C = jid("cid"), D = jid("dan");
  // The creation's events store the members.
  ASSERT_TRUE(until([&] { return memberList() == std::vector<std::string>{A + "*", B, C}; })) << joined(memberList());

  // A refusal: 801, nothing changes.
  refuse(groupId, "set_group_info");
  groups.updateGroupName(group, "Nope", answer("refused"));
  ASSERT_TRUE(answered("refused"));
  EXPECT_FALSE(answers["refused"].ok);
  ASSERT_TRUE(answers["refused"].error);
  EXPECT_EQ(answers["refused"].error->code(), 801);
  std::string answerText;
  ASSERT_TRUE(lastRequest("set_group_info", &answerText));
  EXPECT_EQ(answerText, "error:not-allowed");
  EXPECT_EQ(storedGroup()->name, "Team");

  // The vCard a profile update carried: nickName, image, thumbImage.
  auto profileSent = [&](std::string* answerOut) {
    std::vector<std::string> out;
    const auto request = lastRequest("set_group_info", answerOut);
    const XmlElement* card = request && request->child("query") && request->child("query")->child("profile")
                                 ? request->child("query")->child("profile")->child("vCard")
                                 : nullptr;
    if (!card) return out;
    for (const char* field : {"nickName", "image", "thumbImage"})
      out.push_back(card->child(field) ? card->child(field)->text() : "<none>");
    return out;
  };

  // Rename.
  groups.updateGroupName(group, "Crew", answer("rename"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("rename"));
  EXPECT_EQ(profileSent(&answerText), (std::vector<std::string>{"Crew", "", ""}));
  EXPECT_EQ(answerText, "result");
  ASSERT_TRUE(until([&] { return storedGroup()->name == "Crew"; })) << "through the profile event";

  // A new image: uploaded, then the stored name with both tokens.
  const auto file = deviceRoot.path() / "crew.png";
  std::ofstream(file, std::ios::binary) << std::string(1200, 'p');
  groups.updateGroupProfileImage(group, file.string(), answer("image"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("image"));
  const auto withImage = profileSent(&answerText);
  ASSERT_EQ(withImage.size(), 3u);
  EXPECT_EQ(withImage[0], "Crew");
  EXPECT_TRUE(std::regex_match(withImage[1], std::regex("[0-9a-f]{32}\\.png"))) << withImage[1];
  EXPECT_TRUE(std::regex_match(withImage[2], std::regex("[0-9a-f]{32}\\.png"))) << withImage[2];
  EXPECT_NE(withImage[1], withImage[2]);
  ASSERT_TRUE(until([&] { return storedGroup()->image == withImage[1]; }));
  EXPECT_EQ(storedGroup()->thumbImage, withImage[2]);

  // The image removed.
  groups.removeGroupProfileImage(group, answer("noImage"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("noImage"));
  EXPECT_EQ(profileSent(&answerText), (std::vector<std::string>{"Crew", "", ""}));
  ASSERT_TRUE(until([&] { return storedGroup()->image.empty(); }));

  // D added, with the stored name as the nick.
  groups.addParticipantToGroup(group, {D}, answer("add"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("add"));
  auto request = lastRequest("add_participants", &answerText);
  ASSERT_TRUE(request);
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(listTexts(request->child("query")->child("participants"), "participant"), std::vector<std::string>{D});
  ASSERT_NE(request->child("query")->child("nick"), nullptr) << request->toXml();
  EXPECT_EQ(request->child("query")->child("nick")->text(), "Crew");
  ASSERT_TRUE(until([&] { return members().isMemberExisting(D, group); })) << joined(memberList());

  // C removed.
  groups.removeParticipantFromGroup(group, C, answer("remove"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("remove"));
  request = lastRequest("admin_remove_participant", &answerText);
  ASSERT_TRUE(request);
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(request->child("query")->child("participant")->text(), C);
  ASSERT_TRUE(until([&] { return !members().isMemberExisting(C, group); })) << joined(memberList());

  // B made admin.
  groups.makeAdmin(group, B, answer("admin"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("admin"));
  request = lastRequest("make_admin", &answerText);
  ASSERT_TRUE(request);
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(request->child("query")->child("participant")->text(), B);
  ASSERT_TRUE(until([&] { return memberList() == std::vector<std::string>{A + "*", B + "*", D}; }))
      << joined(memberList());

  // A, an admin, leaves; the leave event removes A's member row.
  groups.leaveFromGroup(group, A, answer("leave"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("leave"));
  request = lastRequest("admin_exit_group", &answerText);
  ASSERT_TRUE(request) << serviceRequests(groupId).dump();
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(request->child("query")->child("participant")->text(), A);
  ASSERT_TRUE(until([&] { return !members().isMemberExisting(A, group); })) << joined(memberList());

  // Then deletes it: the host hears didDeleteGroupLocally with the group's JID.
  groups.deleteGroup(group, answer("delete"));
  ASSERT_NO_FATAL_FAILURE(expectSuccess("delete"));
  request = lastRequest("user_delete_group", &answerText);
  ASSERT_TRUE(request);
  EXPECT_EQ(answerText, "result");
  EXPECT_EQ(request->child("query")->child("participant")->text(), A);
  ASSERT_TRUE(until([&] { return contains(host->lines(), "deleted " + group); })) << joined(host->lines());
  for (const auto& line : hostLines({"deleted "})) EXPECT_EQ(line, "deleted " + group);

  // Every administration request came from A's stream and each completion was a success on the main queue.
  for (const auto& r : serviceRequests(groupId)) {
    const std::string from = r["from"].get<std::string>();
    EXPECT_EQ(from.substr(0, from.find('/')), A) << r.dump();
  }
  EXPECT_EQ(hostLines({"done "}),
            (std::vector<std::string>{"done create ok", "done refused 801 IQ Failure response", "done rename ok",
                                      "done image ok", "done noImage ok", "done add ok", "done remove ok",
                                      "done admin ok", "done leave ok", "done delete ok"}));
  EXPECT_TRUE(host->allOnMain());
}

// Another user sends B's device a participant list nobody asked for, through the server, as a
// result to B's full JID: B's stored contacts stay as they are.
TEST_F(GroupsServer, AParticipantListFromAnotherUserChangesNoContact) {
  signIn("bob");
  auto& roster = QorDatabaseController::shared().rosterManager();
  ASSERT_EQ(roster.getContact(jid("ann"))->name, "Ann");
  const std::string bobFullJid = jid("bob") + "/" + quorvane::getMyXmppJid().resource;
  auto c = peer("cid");
  const std::string forged =
      "<iq type='result' id='forged-1' to='" + bobFullJid +
      "'><query xmlns='jabber:iq:mixgroupchat' type='get_participants'><groupinfo><vCard xmlns='vcard-temp'>"
      "<nickName>Any</nickName></vCard></groupinfo><participants><participant><jid>" + jid("ann") +
      "</jid><affiliation>o</affiliation><itemid>x</itemid><user_profile><vCard xmlns='vcard-temp'><nickName>"
      "</nickName><image>forged-image</image><status>forged</status></vCard></user_profile>"
      "<is_admin_blocked>1</is_admin_blocked></participant></participants></query></iq>";
  c->send(forged);
  // A message after it shows that the device has handled the IQ.
  c->send(qortest::peerChatMessage(jid("bob"), "after-forged", "hello"));
  ASSERT_TRUE(until([] {
    return QorDatabaseController::shared().messageManager().getMessage("after-forged").has_value();
  }));
  const auto ann = roster.getContact(jid("ann"));
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann");
  EXPECT_EQ(ann->image, "");
  EXPECT_FALSE(ann->isBlockedByAdmin);
  bool listed = false;
  for (const auto& p : roster.getAllUsers()) listed = listed || p.jid == jid("ann");
  EXPECT_TRUE(listed);
}

}  // namespace
