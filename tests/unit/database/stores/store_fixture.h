// A chat database (qortest::ChatDbTest: signed in as me@chat.example) with helpers to store
// messages, parts, receipts and recent rows for the store tests.
#pragma once

#include <string>
#include <vector>

#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "support/chat_db_fixture.h"

namespace qortest {

// `inline` lets several test files include this header and share one definition of each constant.
inline const std::string kAlice = "alice@chat.example";
inline const std::string kBob = "bob@chat.example";
inline const std::string kGroup = "team@mix.chat.example";

// Base of the store tests. Tests act through the store accessors and check the outcome through
// `db`, so a store's writes can be verified without its own getters.
class StoreTest : public ChatDbTest {
 protected:
  // The accessors ask the shared controller on each call, so the fixture keeps no store reference
  // of its own.
  quorvane::MessageManager& messages() { return quorvane::QorDatabaseController::shared().messageManager(); }
  quorvane::RecentManager& recents() { return quorvane::QorDatabaseController::shared().recentManager(); }
  quorvane::ReceiptsManager& receipts() { return quorvane::QorDatabaseController::shared().receiptsManager(); }

  // A stored one-to-one message of `chat` (received unless `fromMe`).
  quorvane::Message message(const std::string& id, const std::string& chat, double time, bool fromMe = false) {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = fromMe ? kMe : chat;
    m.isOutgoing = fromMe;
    m.messageTime = time;
    m.messageServerTime = time;
    // Derived from the id so that messages can be told apart: m1 gets "text m1".
    m.textContent = "text " + id;
    // This field takes the raw number of a status; 5 is `received`.
    m.msgStatus = fromMe ? 2 : 5;
    return m;
  }
  // `message` would name the group itself as the sender of a received message, so the real sender
  // is set afterwards. Passing kMe makes the message outgoing.
  quorvane::Message groupMessage(const std::string& id, const std::string& sender, double time) {
    auto m = message(id, kGroup, time, sender == kMe);
    m.senderJid = sender;
    m.type = "groupchat";
    return m;
  }
  // A failed assertion ends only this helper, not the test that called it. The message id is
  // printed to show which save failed.
  void save(const quorvane::Message& m, const quorvane::MessageParts& parts = {}) {
    ASSERT_TRUE(messages().saveMessage(m, parts)) << m.messageID.value_or("");
  }
  // Saves a media message of `kind` whose part has the given transfer flags.
  void saveMedia(quorvane::Message m, const std::string& kind, int uploaded, int downloaded,
                 const std::string& caption = "", const std::string& fileName = "") {
    // `m` is a copy, so the caller's message keeps its own type.
    m.msgType = kind;
    quorvane::MediaMessage part;
    part.is_uploading = uploaded;
    part.is_downloaded = downloaded;
    part.caption = caption;
    // Without a file name the part gets one from the id, such as "m1.bin".
    part.fileName = fileName.empty() ? m.messageID.value_or("") + ".bin" : fileName;
    // The media part takes the first of the three slots; the other two stay empty.
    save(m, {part, std::nullopt, std::nullopt});
  }
  std::optional<quorvane::Message> row(const std::string& id) { return db->object<quorvane::Message>(id); }

  // Keeps the order of the list, so one comparison checks both which messages came back and in
  // what order.
  static std::vector<std::string> ids(const std::vector<quorvane::ChatMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.messageId);
    return out;
  }
  static std::vector<std::string> jids(const std::vector<quorvane::RecentChat>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.jid);
    return out;
  }
};

}  // namespace qortest
