// The group events' unit-test world: the groups facade's (GroupsTest: the stream driven by hand, the
// inbound router on it, GroupManager::shared() with a host log, a chat database) with the user
// online, a recording presenter of local notifications, the group service's event stanzas, and
// what the user sees read back from the stores.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "groups/group_member_manager.h"
#include "platform/dispatch.h"
#include "quorvane/chat_delegates.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "group_test_support.h"

namespace qortest {

inline const std::string kAnn = "ann@chat.example";
inline const std::string kZed = "zed@chat.example";  // never stored; the event's card has no name
inline const std::string kStanzaId = "ev-1";
inline const std::string kEventTime = "1700000000000000";

// The host's presenter of stream notifications: the message ids it was asked to show.
class GroupNotificationLog : public quorvane::LocalNotificationDelegate {
 public:
  void showOrUpdateOrCancelNotification(const std::string&, const quorvane::ChatMessage& m,
                                        const std::string&) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(m.messageId);
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;
};

class GroupEventsTest : public GroupsTest {
 protected:
  void SetUp() override {
    GroupsTest::SetUp();
    chat->setLocalNotificationDelegate(notifications);
    quorvane::QorDefaults::setIsArchivedChatEnabled(true);
    quorvane::QorDefaults::setNotificationPopUPEnable(true);
    quorvane::QorDefaults::setIsBlockedByAdmin(false);
    quorvane::QorDefaults::setEnableContactSync(false);
    quorvane::QorConstants::setIsLoaclNotificationEnabled(true);
    goOnline();
  }
  void TearDown() override {
    chat->setLocalNotificationDelegate(nullptr);
    GroupsTest::TearDown();
  }

  // What the host heard since the last call; a notification as "note <text>" (its id left out).
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (auto line : log->take()) {
      if (line.rfind("notification ", 0) == 0) {
        const auto text = line.find(' ', 13);
        line = "note " + (text == std::string::npos ? std::string() : line.substr(text + 1));
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // The stanza arrives from the server and everything it queued has run.
  void deliver(const std::string& xml) {
    world->stream->deliver(xml);
    pump();
  }
  void storeTeam(const std::string& name = "Team", const std::string& image = "") {
    storeGroup(kTeam, name, image, image.empty() ? "" : "thumb-of-" + image);
  }
  void addMember(const std::string& member, bool admin = false) { storeMember(kTeam, member, admin); }

  // ---- the service's stanzas ----

  static std::string card(const std::string& nickName) {
    return "<vCard xmlns='vcard-temp'><nickName>" + nickName +
           "</nickName><image>card-image</image><thumbImage>card-thumb</thumbImage><mobileNumber>+1555</mobileNumber>"
           "<status>here</status><email>someone@example.com</email></vCard>";
  }
  static std::string groupMessage(const std::string& children, const std::string& id = kStanzaId) {
    return "<message xmlns='jabber:client' from='" + kTeam + "' to='" + kMe + "' id='" + id + "' type='normal'>" +
           children + "<timestamp time='" + kEventTime + "'/></message>";
  }
  // `publisher` added `participant` (whose card carries `participantName`); `created` marks a new group.
  static std::string memberAdded(const std::string& publisher, const std::string& participant,
                                 const std::string& participantName, bool created = false,
                                 const std::string& id = kStanzaId) {
    return groupMessage("<event><items node='urn:xmpp:mix:nodes:participants'><item id='item-" +
                            participant.substr(0, participant.find('@')) + "'" +
                            (created ? " group_create='y'" : "") + "><publisher item_id='item-pub' jid='" +
                            publisher + "'>" + card("Publisher Card") + "</publisher><participant jid='" +
                            participant + "' nick='Team'>" + card(participantName) +
                            "</participant></item></items></event>",
                        id);
  }
  // `actor` removed `removed` (the same JID: `removed` left); `adminUser` is the user id of a
  // member made admin in the same step.
  static std::string memberRemoved(const std::string& actor, const std::string& removed,
                                   const std::string& adminUser = "", const std::string& id = kStanzaId) {
    return groupMessage("<event><items><item id='item-x' publisher='" + actor + "'" +
                            (adminUser.empty() ? "" : " admin_user='" + adminUser + "'") + "><jid>" + removed +
                            "</jid></item><retract id='item-x'/></items></event>",
                        id);
  }
  static std::string infoUpdated(const std::string& actor, const std::string& name, const std::string& image,
                                 const std::string& id = kStanzaId) {
    return groupMessage("<event><info status='group_profile_updated' done_by='" + actor + "'><vCard><nickName>" +
                            name + "</nickName><image>" + image + "</image><thumbImage>" +
                            (image.empty() ? "" : "thumb-of-" + image) + "</thumbImage></vCard></info></event>",
                        id);
  }
  static std::string adminMade(const std::string& actor, const std::string& admin, const std::string& id = kStanzaId) {
    return groupMessage("<event><info status='new_admin_added' done_by='" + actor + "' new_admin='" + admin +
                            "'/></event>",
                        id);
  }

  // ---- what the user sees ----

  // The group chat's messages in store order: "<id>|<text>", the id written "rnd" when it is a
  // random 15-character one.
  std::vector<std::string> groupMessages(const std::string& group = kTeam) {
    std::vector<std::string> out;
    for (const auto& m : db->objects<quorvane::Message>(quorvane::database::Query("\"chatUserJid\" = ?", {group}))) {
      const std::string id = m.messageID.value_or("");
      const bool random = id.size() == 15 && id != kStanzaId &&
                          std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
      out.push_back((random ? std::string("rnd") : id) + "|" + m.textContent);
    }
    return out;
  }
  std::int64_t unread(const std::string& group = kTeam) {
    auto recent = quorvane::QorDatabaseController::shared().recentManager().getRecent(group);
    return recent ? recent->unreadMessageCount : -1;
  }
  // The group requests sent since the last call: "participants <to>", "profile <to>".
  std::vector<std::string> groupRequests() {
    std::vector<std::string> out;
    for (const auto& s : sent()) {
      const auto iq = quorvane::XmlElement::parse(s);
      const std::string to = iq ? iq->attributeValue("to") : "";
      if (s.find("get_participants") != std::string::npos) out.push_back("participants " + to);
      if (s.find("get_group_profile") != std::string::npos) out.push_back("profile " + to);
    }
    return out;
  }

  std::shared_ptr<GroupNotificationLog> notifications = std::make_shared<GroupNotificationLog>();
};

}  // namespace qortest
