// A chat database under a temporary device root, reached through the shared database controller,
// with the user signed in as me@chat.example ("Me Myself"), and helpers to store rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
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
  static quorvane::Bytes json(const std::string& text) { return quorvane::Bytes(text.begin(), text.end()); }

  TempDir tmp;
  std::optional<SignedInUser> user;
  std::shared_ptr<quorvane::DatabaseInstance> db;
};

}  // namespace qortest
