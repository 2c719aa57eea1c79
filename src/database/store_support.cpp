/*
 * Gives the stores their common steps: get the database instance, run a write whose exceptions
 * become a false result, and filter message rows by whether a contact is stored. The filters go
 * through ContactRows, which checks a JID before asking the shared look-up for its row.
 */
#include "database/store_support.h"

#include "platform/debug_print.h"
#include "database/database_paths.h"
#include "database/qor_database_controller.h"

namespace quorvane::stores {

std::shared_ptr<DatabaseInstance> openInstance() {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) qorPrint("Error read/write operation in SQLite");
  return db;
}

bool commitWrite(DatabaseInstance& db, const std::function<void()>& block) {
  try {
    db.safeWrite(block);
    return true;
  } catch (const std::exception& e) {
    database::dbLog("#notification #1 #chat", std::string("#writeData ") + e.what() + " ");
    qorPrint("Error writing to DB");
  } catch (...) {
    database::dbLog("#notification #1 #chat", "#writeData unknown failure ");
    qorPrint("Error writing to DB");
  }
  return false;
}

const std::optional<Contact>& ContactRows::forJid(const std::optional<std::string>& jid) {
  // Returns a reference to the always-empty member, so the result stays valid as long as this
  // ContactRows.
  if (!jid || !lookup_.me().isValidJid(jid)) return none_;
  return lookup_.contact(*jid);
}

bool ContactRows::isMe(const std::optional<std::string>& jid) const {
  const std::string& me = lookup_.me().myJid;
  return jid && !me.empty() && *jid == me;
}

std::vector<Message> withContacts(Lookup& lookup, std::vector<Message> rows, ContactRule rule) {
  ContactRows contacts(lookup);
  std::vector<Message> kept;
  kept.reserve(rows.size());
  for (auto& row : rows) {
    // The stop and skip rules both test the chat's contact.
    bool has = rule == ContactRule::sender ? contacts.hasKnownSender(row) : contacts.forChat(row).has_value();
    if (has) {
      kept.push_back(std::move(row));
    } else if (rule == ContactRule::stop) {
      // With rows A, B, C and no contact for B, stop keeps A; skip keeps A and C.
      break;
    }
  }
  return kept;
}

bool chatHasContact(Lookup& lookup, const std::string& jid) {
  ContactRows contacts(lookup);
  return contacts.forJid(jid).has_value();
}

void storeLog(const std::string& line) { qorPrint(line); }

}  // namespace quorvane::stores
