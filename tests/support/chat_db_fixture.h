// A chat database under a temporary device root, reached through the shared database controller,
// with the user signed in as me@chat.example ("Me Myself"), and helpers to store rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database_configuration.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_misc.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"

namespace qortest {

inline const std::string kDomain = kTestDomain;
inline const std::string kMe = kTestMyJid;
inline const std::string kMyName = kTestMyName;

class ChatDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user.emplace(tmp.path() / "device");
    quorvane::QorConstants::setSuiteName("");
    quorvane::QorDatabaseController::shared().setFileLocationForTesting(tmp.path() / "chat.sqlite");
    db = quorvane::QorDatabaseController::getDatabaseInstance();
    ASSERT_TRUE(db);
  }
  void TearDown() override {
    db.reset();
    quorvane::database::closeThreadConnections();
    quorvane::QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    user.reset();
  }

  template <class T>
  void store(T row) {
    db->writeData([&] { db->addOrUpdate(row); });
  }
  // A contact row with its card and privacy row.
  void storeContact(const std::string& jid, const std::string& name, const std::string& nick,
                    const std::string& activeType = "live", const std::string& type = "singlechat") {
    auto [card, privacy] = quorvane::Vcard::create(jid);
    card.name = name;
    card.nickName = nick;
    quorvane::Contact c;
    c.jid = jid;
    c.activeType = activeType;
    c.type = type;
    c.vcard = jid;
    store(privacy);
    store(card);
    store(c);
  }
  // A text message received in a one-to-one chat (status received).
  void storeReceivedText(const std::string& chatJid, const std::string& id, const std::string& text) {
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = chatJid;
    m.senderJid = chatJid;
    m.isOutgoing = false;
    m.textContent = text;
    m.msgStatus = 5;
    store(m);
  }
  static quorvane::Bytes json(const std::string& text) { return quorvane::Bytes(text.begin(), text.end()); }

  // Runs `operation` on another thread while this thread holds a write in which `concurrent`
  // changes rows; that write commits only once the other thread waits for the write lock. An
  // operation that read its rows before it waited saves them without the concurrent change
  // unless it reads them again inside its own write.
  void interleave(const std::function<void()>& concurrent, const std::function<void()>& operation) {
    std::promise<void> waiting;
    std::once_flag once;
    quorvane::database::setLockWaitObserverForTesting(
        [&](const std::string&) { std::call_once(once, [&] { waiting.set_value(); }); });
    std::thread other;
    db->writeData([&] {
      concurrent();
      other = std::thread([&] {
        operation();
        quorvane::database::closeThreadConnections();
      });
      EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << "the operation never waited for the write lock";
    });
    other.join();
    quorvane::database::setLockWaitObserverForTesting({});
  }

  TempDir tmp;
  std::optional<SignedInUser> user;
  std::shared_ptr<quorvane::DatabaseInstance> db;
};

}  // namespace qortest
