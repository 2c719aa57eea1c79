// The receive side's unit-test world: MessagingTest with the inbound forwarder on the facade's
// hand-driven stream, so a stanza the test delivers goes through the XMPP layer's router into the
// receive pipelines; stanza builders with enciphered bodies; readers of the receipts the library
// sent and of the rows it stored.
#pragma once

#include <string>
#include <vector>

#include "database/message_manager.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "messaging/message_pipeline.h"
#include "messaging_fixture.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "support/inbound_forwarder.h"
#include "xmpp/xmpp_connection_manager.h"

namespace qortest {

inline const std::string kTime = "1700000000000000";
inline const std::string kTs = "<timestamp xmlns='urn:xmpp:time' time='" + kTime + "'/>";
// The server's archive stamp, which marks a chat message inside a carbon.
inline const std::string kArchived = "<archived xmlns='urn:xmpp:mam:tmp' id='a1'/>";

class ReceiveTest : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    if (routeThroughForwarder) {
      forwarder = InboundForwarder::install(*world->manager);
      forwarder->clear();
    }
    quorvane::platform::Application::setBadgeNumber(0);
    quorvane::QorDefaults::setLastMessageTime("0");
  }

  // The enciphered body of a message with this id: the JSON text percent-encoded, enciphered
  // under the id's key, in base64.
  static std::string bodyOf(const std::string& id, const std::string& json) {
    return *quorvane::MessagePipeline::encipher(quorvane::MessagePipeline::percentEncodeContent(json), id);
  }
  static std::string textJson(const std::string& text, const std::string& extra = "") {
    return R"({"message":")" + text + R"(","message_type":"text","nickName":"Bobby")" + extra + "}";
  }
  static std::string chatStanza(const std::string& id, const std::string& fromFull, const std::string& body,
                                const std::string& time = kTime) {
    return "<message xmlns='jabber:client' type='chat' id='" + id + "' from='" + fromFull +
           "' to='me@chat.example/Mobile-test0001'><body>" + body + "</body><timestamp xmlns='urn:xmpp:time' time='" +
           time + "'/></message>";
  }
  static std::string groupStanza(const std::string& id, const std::string& member, const std::string& body,
                                 const std::string& time = kTime) {
    return "<message xmlns='jabber:client' type='groupchat' id='svc-" + id + "' from='" + kTeam +
           "/1' to='me@chat.example'><body>" + body +
           "</body><mix xmlns='urn:xmpp:mix:core:0'><submission-id>" + id + "</submission-id><jid>" + member +
           "</jid></mix><timestamp xmlns='urn:xmpp:time' time='" + time + "'/></message>";
  }
  // A carbon of `inner` from the user's own account.
  static std::string carbon(const std::string& direction, const std::string& inner) {
    return "<message xmlns='jabber:client' from='me@chat.example' to='me@chat.example/Mobile-test0001'><" +
           direction + " xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>" + inner +
           "</forwarded></" + direction + "></message>";
  }
  // The server's acknowledgement of a receipt or message (type acknowledge, delivered or seen).
  static std::string serverAck(const std::string& id, const std::string& type, const std::string& sentTo) {
    return "<message xmlns='jabber:client' from='chat.example' to='me@chat.example'><acknowledge "
           "xmlns='urn:xmpp:receipts' id='" +
           id + "' type='" + type + "' sent_to='" + sentTo + "'/></message>";
  }
  // A peer's delivered or seen receipt for a message the user sent.
  static std::string peerReceipt(const std::string& fromFull, const std::string& kind, const std::string& id,
                                 const std::string& time = kTime) {
    return "<message xmlns='jabber:client' type='chat' from='" + fromFull + "' to='me@chat.example'><" + kind +
           " xmlns='urn:xmpp:receipts' id='" + id + "'/><timestamp xmlns='urn:xmpp:time' time='" + time +
           "'/></message>";
  }

  // Hands the stanza to the stream and waits until the inbound queue and the main queue are idle.
  void deliver(const std::string& xml) {
    world->stream->deliver(xml);
    quorvane::platform::DispatchQueue::serial(quorvane::kXmppBackgroundQueue).sync([] {});
    settle();
  }
  // The receipts the library sent, as "<kind> <to> <id>[ group=<g>]".
  std::vector<std::string> sentReceipts() {
    std::vector<std::string> out;
    for (const auto& xml : world->stream->sentCopy()) {
      auto stanza = quorvane::XmlElement::parse(xml);
      if (!stanza) continue;
      for (const char* kind : {"delivered", "seen"}) {
        const auto* child = stanza->child(kind);
        if (!child || child->xmlns() != "urn:xmpp:receipts") continue;
        std::string line = std::string(kind) + " " + stanza->attributeValue("to") + " " + child->attributeValue("id");
        if (auto group = child->attribute("group_id")) line += " group=" + *group;
        out.push_back(line);
      }
    }
    return out;
  }
  void clearSent() {
    std::lock_guard lock(world->stream->mutex);
    world->stream->sent.clear();
  }
  std::optional<quorvane::OfflineReceipt> owedReceipt(const std::string& id) {
    return db->object<quorvane::OfflineReceipt>(id);
  }
  std::optional<quorvane::RecentChat> recent(const std::string& jid) {
    return quorvane::QorDatabaseController::shared().recentManager().getRecent(jid);
  }

  // false: the chat facade's own message delegate (ChatManager::shared()) stays in place.
  bool routeThroughForwarder = true;
  std::shared_ptr<InboundForwarder> forwarder;
};

}  // namespace qortest
