// Small readers of inbound stanzas shared by the IQ result handlers and the message processing.
#include "core/jid_rules.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

bool isErrorStanza(const XmlElement& stanza) {
  const auto type = stanza.attribute("type");
  return type && *type == "error";
}

void archivedChatJid(const XmlElement& node, std::vector<std::string>& list) {
  if (node.isText()) return;
  const std::string text = node.text();
  if (node.attributeValue("chat_type") == "normal") {
    list.push_back(QorUtils::getGroupJid(text));
    return;
  }
  // The user's JID on this server; "" when none can be made (no user id, no domain stored).
  list.push_back(jid_rules::jidOf(text).value_or(""));
}

std::vector<std::string> archivedChats(const XmlElement& iq) {
  std::vector<std::string> list;
  const XmlElement* query = iq.child("query", kNsUserActivities);
  const XmlElement* archived = query ? query->child("archived_chats") : nullptr;
  if (!archived) return list;
  for (const XmlElement& node : archived->nodes()) archivedChatJid(node, list);
  return list;
}

bool archiveSetting(const XmlElement& iq) {
  const XmlElement* query = iq.child("query", kNsUserActivities);
  const XmlElement* settings = query ? query->child("user_settings") : nullptr;
  if (!settings) return false;
  const std::string text = settings->text();
  return !text.empty() && text != "0";
}

}  // namespace quorvane
