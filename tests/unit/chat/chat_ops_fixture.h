// The world of the chat operations that change a chat on the device and the server: a chat with
// Bob and a group, their messages and recent chats, the answers a completion gets (and whether it
// got them during the call, on the caller's thread, or later, on the main queue), the queued
// offline actions and the requests on the stream.
#pragma once

#include <algorithm>
#include <any>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/offline_action_manager.h"
#include "chat_fixture.h"
#include "quorvane/qor_defaults.h"

namespace qortest {

inline const std::string kBob = "bob@chat.example";
inline const std::string kGroup = "team@mix.chat.example";

// Each answer as "<during|later> <ok|fail <code>> msg=<message> data=<data text>". The completions
// share the lines: one the main queue runs after its test (in the next test's pumping) writes
// into lines still alive.
class Answers {
 public:
  quorvane::QorCompletion completion() {
    return [shared = shared_](bool ok, std::optional<quorvane::QorError> error, quorvane::ResultDict result) {
      std::string line = std::string(shared->inCall ? "during " : "later ") +
                         (ok ? "ok" : "fail " + (error ? std::to_string(error->code()) : std::string("-")));
      line += " msg=" + result.message().value_or("-");
      const std::any value = result.getData();
      const auto* data = std::any_cast<std::string>(&value);
      line += " data=" + (data ? *data : std::string("-"));
      std::lock_guard lock(shared->mutex);
      shared->lines.push_back(std::move(line));
    };
  }
  // Runs the call; answers given before it returns count as "during".
  template <class Fn>
  void call(Fn&& fn) {
    shared_->inCall = true;
    fn(completion());
    shared_->inCall = false;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->lines, {});
  }

 private:
  struct Shared {
    std::atomic<bool> inCall{false};
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class ChatOpsTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    signIn();
    storeContact(kBob, "Bob", "");
    storeContact(kGroup, "Team", "", "live", "groupchat");
    quorvane::QorDefaults::setIsArchivedChatEnabled(true);
    quorvane::QorDefaults::setDeleteMediaFromDevice(true);
  }

  // No messages, recent chats or queued actions.
  void emptyTables() {
    db->writeData([&] {
      db->removeAll<quorvane::Message>();
      db->removeAll<quorvane::Recent>();
      db->removeAll<quorvane::OfflineAction>();
    });
  }
  quorvane::OfflineActionManager& queue() { return quorvane::QorDatabaseController::shared().offlineManager(); }

  // A message of the chat at `time` (sent by the user unless `incoming`).
  void storeMessage(const std::string& chat, const std::string& id, double time, bool favourite = false,
                    bool incoming = false) {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    if (incoming) m.senderJid = chat;
    m.isOutgoing = !incoming;
    m.isFavorite = favourite;
    m.messageTime = time;
    m.msgStatus = incoming ? 5 : 2;
    if (chat == kGroup) m.type = "groupchat";
    store(m);
  }
  // A message received in the chat at `time` (status received); in a group `sender` wrote it.
  void storeReceived(const std::string& chat, const std::string& id, double time, const std::string& sender = "") {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = sender.empty() ? chat : sender;
    m.isOutgoing = false;
    m.messageTime = time;
    m.msgStatus = 5;
    if (chat == kGroup) m.type = "groupchat";
    store(m);
  }
  // The receipts sent since the last look, as "<seen|delivered> <to> <id> <group's user part or ->".
  std::vector<std::string> receiptsSent() {
    std::vector<std::string> out;
    for (const auto& s : sent()) {
      const auto e = quorvane::XmlElement::parse(s);
      for (const auto* c : e->elements()) {
        if (c->name() != "seen" && c->name() != "delivered") continue;
        const auto group = c->attributeValue("group_id");
        out.push_back(c->name() + " " + e->attributeValue("to") + " " + c->attributeValue("id") + " " +
                      (group.empty() ? "-" : group));
      }
    }
    return out;
  }
  void storeRecent(const std::string& chat, const std::string& lastMessage, std::int64_t unread,
                   bool archived = false) {
    quorvane::Recent r;
    r.jid = chat;
    r.contact = chat;
    r.lastMessage = lastMessage;
    r.unreadCount = unread;
    r.isArchive = archived;
    store(r);
  }
  // The ids of the chat's stored messages, with "*" after a favourite, "-" after one deleted for
  // the user and "^" after a recalled one, in store order.
  std::vector<std::string> messagesOf(const std::string& chat) {
    std::vector<std::string> out;
    for (const auto& m : db->objects<quorvane::Message>(
             quorvane::database::Query("\"chatUserJid\" = ?1", {chat}).orderBy("\"messageTime\""))) {
      out.push_back(m.messageID.value_or("") + (m.isFavorite ? "*" : "") + (m.isDeleted ? "-" : "") +
                    (m.isRecalled ? "^" : ""));
    }
    return out;
  }
  // The chat's recent row as "<last message or -> <unread count>", "<none>" without one.
  std::string recentOf(const std::string& chat) {
    auto r = db->object<quorvane::Recent>(chat);
    if (!r) return "<none>";
    return r->lastMessage.value_or("-") + " " + std::to_string(r->unreadCount);
  }
  // The queued actions of a kind as "<jid or -> <isClearAll><isFavourite> <content>" (flags 0/1).
  std::vector<std::string> queued(quorvane::OfflineActionType kind) {
    std::vector<std::string> out;
    for (const auto& a : queue().getOfflineActions(kind)) {
      out.push_back(a.jid.value_or("-") + " " + (a.isClearAll ? "1" : "0") + (a.isFavourite ? "1" : "0") + " " +
                    a.offlineContent);
    }
    return out;
  }
  std::size_t queuedCount() { return db->objects<quorvane::OfflineAction>().size(); }
  // The request's first child with its attributes, as "<name> <xmlns> a=v ..." (attributes sorted
  // by name: the stream does not keep their order), prefixed by the stanza's name and, for a
  // message, its "to".
  static std::string describe(const std::string& stanza) {
    const auto e = quorvane::XmlElement::parse(stanza);
    std::string out = e->name();
    if (e->name() == "message") out += " to=" + e->attributeValue("to");
    const auto children = e->elements();
    if (!children.empty()) {
      const auto* c = children.front();
      out += " " + c->name() + " " + e->namespaceOf(*c);
      std::vector<std::string> attributes;
      for (const auto& [k, v] : c->attributes()) {
        if (k != "xmlns") attributes.push_back(k + "=" + v);
      }
      std::sort(attributes.begin(), attributes.end());
      for (const auto& a : attributes) out += " " + a;
    }
    return out;
  }
  // An expected description written in any attribute order, put in describe()'s order: the words
  // after the namespace (the first word with ":" and no "=") are sorted.
  static std::string canon(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= text.size();) {
      const auto end = std::min(text.find(' ', start), text.size());
      words.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    auto ns = std::find_if(words.begin(), words.end(), [](const std::string& w) {
      return w.find(':') != std::string::npos && w.find('=') == std::string::npos;
    });
    if (ns != words.end()) std::sort(ns + 1, words.end());
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }
  static std::vector<std::string> canon(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(canon(t));
    return out;
  }
  std::vector<std::string> sentDescribed() {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(describe(s));
    return out;
  }

  Answers answers;
};

}  // namespace qortest
