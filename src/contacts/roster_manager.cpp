#include "contacts/roster_manager.h"

#include <algorithm>
#include <unordered_map>

#include "platform/debug_print.h"
#include "database/database_utils.h"
#include "database/database_utils_lookup.h"
#include "database/qor_database_controller.h"
#include "model/json_fields.h"
#include "quorvane/error.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "core/jid_rules.h"
#include "core/unicode_text.h"

namespace quorvane {

namespace {

constexpr char kDeletedUser[] = "Deleted User";

std::shared_ptr<DatabaseInstance> openDatabase() {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) qorPrint(QorConstants::ErrorMessage::databaseError);
  return db;
}

// Sets one flag of a valid JID's row, in one write; false when there is no such row.
bool setContactFlag(const std::string& jid, bool Contact::*flag, bool value) {
  if (!jid_rules::isValidJid(jid)) return false;
  auto db = openDatabase();
  if (!db) return false;
  bool found = false;
  db->writeData([&] {
    auto row = db->object<Contact>(jid);
    if (!row) return;
    found = true;
    (*row).*flag = value;
    db->add(*row);
  });
  return found;
}

// Canonical (NFC) form as UTF-8: comparing these bytewise orders texts by Unicode scalar values
// after canonical normalisation. `lower` lower-cases first (locale-independent).
std::string sortKey(const std::string& text, bool lower) { return composed(lower ? lowercased(text) : text); }

// The profiles ordered by the sort key of their names (stable: equal names keep their order).
std::vector<ProfileDetails> sortedByName(std::vector<ProfileDetails> profiles, bool lower) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(profiles.size());
  for (size_t i = 0; i < profiles.size(); ++i) keys.emplace_back(sortKey(profiles[i].name, lower), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProfileDetails> out;
  out.reserve(profiles.size());
  for (const auto& k : keys) out.push_back(std::move(profiles[k.second]));
  return out;
}

// Rows in row order: by the card's name, stable.
std::vector<ProfileDetails> profilesInRowOrder(DatabaseInstance& db, std::vector<Contact> rows) {
  std::vector<ProfileDetails> profiles = DatabaseUtils::getProfileDetailsList(db, rows);
  return sortedByName(std::move(profiles), false);
}

// Runs a write; a failure is handed to `onError` with its description.
template <class OnError>
void guardedWrite(DatabaseInstance& db, const std::function<void()>& block, OnError onError) {
  try {
    db.safeWrite(block);
  } catch (const std::exception& e) {
    onError(std::string(e.what()));
  }
}

// A draft list as its compact JSON array; nothing when the writer refuses it.
template <class T>
std::optional<Bytes> draftListBytes(const std::vector<T>& list) {
  try {
    const std::string text = nlohmann::json(list).dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A stored draft list; empty for absent data or anything but an array of T.
template <class T>
std::vector<T> draftList(const std::optional<Bytes>& data) {
  if (!data) return {};
  model::Json parsed;
  try {
    parsed = model::parseJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  } catch (const std::exception&) {
    return {};
  }
  return model::fromJsonValue<std::vector<T>>(parsed).value_or(std::vector<T>{});
}

}  // namespace

// ---- writes and single-JID reads ----

void RosterManager::saveContact(const std::vector<ProfileDetails>& profiles, ChatType chatType, bool isSyncNeeded,
                                ContactType contactType) {
  saveProfiles(profiles, chatType, isSyncNeeded, contactType, false);
}

bool RosterManager::addContactIfAbsent(const ProfileDetails& profile, ChatType chatType, bool isSyncNeeded,
                                       ContactType contactType) {
  return saveProfiles({profile}, chatType, isSyncNeeded, contactType, true) > 0;
}

int RosterManager::saveProfiles(const std::vector<ProfileDetails>& profiles, ChatType chatType, bool isSyncNeeded,
                                ContactType contactType, bool onlyIfAbsent) {
  int added = 0;
  if (profiles.empty()) return added;
  auto db = openDatabase();
  if (!db) return added;
  for (const auto& profile : profiles) {
    if (!profile.jid) continue;  // the JID is the row's key
    const std::string& jid = *profile.jid;
    bool isNew = false;
    bool skipped = false;
    // One write per profile, the stored rows read inside it: whether the row exists is decided
    // there, and every field this save does not own (mute, block flags, the draft, privacy) keeps
    // what another thread committed before.
    guardedWrite(
        *db,
        [&] {
          auto stored = db->object<Contact>(jid);
          isNew = !stored;
          if (stored && onlyIfAbsent) {
            skipped = true;
            return;
          }
          Contact row;
          if (stored) {
            row = std::move(*stored);
          } else {
            row.jid = jid;
            row.type = toRaw(chatType);
            row.isParticipantSyncNeeded = chatType == ChatType::groupChat && isSyncNeeded;
          }
          // A group's address saved as a group is a group, also when an earlier message stored it
          // as a one-to-one chat.
          if (stored && chatType == ChatType::groupChat && jid_rules::isGroupAddress(jid) &&
              row.type != toRaw(ChatType::groupChat))
            row.type = toRaw(ChatType::groupChat);
          // The card: the row's own, else one left behind for the JID (a removed contact keeps its
          // card and its draft), else a new one with its privacy row.
          std::optional<Vcard> storedCard;
          if (row.vcard) storedCard = db->object<Vcard>(*row.vcard);
          if (!storedCard) storedCard = db->object<Vcard>(jid);
          Vcard card;
          UserPrivacy privacy;
          const bool newCard = !storedCard;
          if (newCard)
            std::tie(card, privacy) = Vcard::create(jid);
          else
            card = std::move(*storedCard);
          row.isSyncNeeded = isSyncNeeded;
          if (!profile.nickName.empty()) {
            card.nickName = profile.nickName;
          } else if (isNew || card.nickName.empty()) {
            card.nickName = profile.name;
          }
          card.name = profile.name;
          card.mobileNumber = profile.mobileNumber;
          card.email = profile.email;
          card.status = profile.status;
          card.imageId = profile.image;
          card.thumbImageId = profile.thumbImage;
          if (row.type == toRaw(ChatType::groupChat) && (isNew || profile.groupCreatedTime != 0))
            card.createdAt = profile.groupCreatedTime;
          // A card or row found absent above (in this transaction) is inserted outright; a stored
          // one is written in place.
          if (newCard) db->addOrUpdate(privacy);
          if (newCard) {
            db->add(card);
          } else {
            db->addOrUpdate(card);
          }
          row.vcard = card.jid;
          row.activeType = isNew || contactType != ContactType::deleted ? toRaw(contactType) : toRaw(ContactType::unknown);
          row.colorCode = profile.colorCode;
          row.isBlockedByAdmin = profile.isBlockedByAdmin;
          if (isNew) {
            db->add(row);
          } else {
            db->addOrUpdate(row);
          }
        },
        [&](const std::string& error) {
          skipped = true;
          QorLogWriter::sharedInstance()->writeText("#sync saveContact inside catch " + jid + " " + error);
        });
    if (skipped) continue;
    if (isNew) ++added;
    qorPrint(std::string("#sync DB #contact saveContact ") + (isNew ? "true" : "false") + " " + toRaw(contactType) +
             " " + jid);
  }
  return added;
}

std::optional<ProfileDetails> RosterManager::getContact(const std::string& jid) {
  return DatabaseUtils::getStoredProfile(jid);
}

namespace {

// The card-fields profile of a stored contact row and its card (none read: an empty card of the JID).
ProfileDetails cardProfile(const std::string& jid, const Contact& row, const Vcard* card, bool isGroupAdmin) {
  if (card) return DatabaseUtils::getProfileDetails(*card, row, isGroupAdmin);
  Vcard blank;
  blank.jid = jid;
  return DatabaseUtils::getProfileDetails(blank, row, isGroupAdmin);
}

}  // namespace

std::optional<ProfileDetails> RosterManager::getContactDetails(const std::string& jid, bool isGroupAdmin) {
  if (!jid_rules::isValidJid(jid)) return std::nullopt;
  auto db = openDatabase();
  if (!db) return std::nullopt;
  auto row = db->object<Contact>(jid);
  if (!row) return std::nullopt;
  std::optional<Vcard> card = row->vcard ? db->object<Vcard>(*row->vcard) : std::nullopt;
  return cardProfile(jid, *row, card ? &*card : nullptr, isGroupAdmin);
}

namespace {

// The columns of a contact row and of its card that a card-fields profile shows: a list of
// profiles reads these alone (a card's drafts and mention lists can be long).
struct ProfileContactColumns : StoredObject {
  std::optional<std::string> jid;
  std::string activeType;
  std::optional<std::string> vcard;
  bool isBlockedByAdmin = false;
};
struct ProfileCardColumns : StoredObject {
  std::optional<std::string> jid;
  std::string nickName;
  std::string name;
  std::string imageId;
  std::string thumbImageId;
  std::string mobileNumber;
  std::string status;
  std::string email;
};

// The columns the bulk changes of the roster write (the rest of each row stays as stored).
struct BlockedColumn : StoredObject {
  std::optional<std::string> jid;
  bool isBlocked = false;
};
struct BlockedMeColumn : StoredObject {
  std::optional<std::string> jid;
  bool isBlockedMe = false;
};
struct TypeColumns : StoredObject {
  std::optional<std::string> jid;
  std::string activeType;
  bool isSyncNeeded = false;
};
// A contact's key alone: whether the row is stored (read from the key's index).
struct ContactKeyColumn : StoredObject {
  std::optional<std::string> jid;
};

}  // namespace

namespace database {
template <>
struct RowSchema<ProfileContactColumns> {
  using R = ProfileContactColumns;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid), field("activeType", &R::activeType),
                                                  field("vcard", &R::vcard),
                                                  field("isBlockedByAdmin", &R::isBlockedByAdmin));
};
template <>
struct RowSchema<ProfileCardColumns> {
  using R = ProfileCardColumns;
  static constexpr const char* name = "Vcard";
  static constexpr auto columns = std::make_tuple(
      primaryKey("jid", &R::jid), field("nickName", &R::nickName), field("name", &R::name),
      field("imageId", &R::imageId), field("thumbImageId", &R::thumbImageId), field("mobileNumber", &R::mobileNumber),
      field("status", &R::status), field("email", &R::email));
};
template <>
struct RowSchema<BlockedColumn> {
  using R = BlockedColumn;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid), field("isBlocked", &R::isBlocked));
};
template <>
struct RowSchema<BlockedMeColumn> {
  using R = BlockedMeColumn;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid), field("isBlockedMe", &R::isBlockedMe));
};
template <>
struct RowSchema<ContactKeyColumn> {
  using R = ContactKeyColumn;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid));
};
template <>
struct RowSchema<TypeColumns> {
  using R = TypeColumns;
  static constexpr const char* name = "Contact";
  static constexpr auto columns = std::make_tuple(primaryKey("jid", &R::jid), field("activeType", &R::activeType),
                                                  field("isSyncNeeded", &R::isSyncNeeded));
};
}  // namespace database

namespace {

// The rows of these primary keys (each at most once; the limit lets the read size its list once).
template <class T>
std::vector<T> rowsOfKeys(DatabaseInstance& db, const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  return db.objects<T>(database::Query("\"jid\" IN (SELECT value FROM json_each(?))", {database::sqlList(keys)})
                           .limit(static_cast<std::int64_t>(keys.size())));
}

}  // namespace

std::vector<std::optional<ProfileDetails>> RosterManager::getContactDetailsList(
    const std::vector<std::pair<std::string, bool>>& jidsAndGroupAdmin) {
  std::vector<std::optional<ProfileDetails>> out(jidsAndGroupAdmin.size());
  auto db = openDatabase();
  if (!db) return out;
  std::vector<std::string> jids;
  jids.reserve(jidsAndGroupAdmin.size());
  for (const auto& [jid, admin] : jidsAndGroupAdmin)
    if (jid_rules::isValidJid(jid)) jids.push_back(jid);
  std::sort(jids.begin(), jids.end());
  jids.erase(std::unique(jids.begin(), jids.end()), jids.end());
  // One snapshot for both queries, so a card matches the contact row read with it.
  db->readData([&] {
    std::unordered_map<std::string, ProfileContactColumns> contacts;
    contacts.reserve(jids.size());
    std::vector<std::string> cardKeys;
    for (auto& row : rowsOfKeys<ProfileContactColumns>(*db, jids)) {
      if (!row.jid) continue;
      if (row.vcard) cardKeys.push_back(*row.vcard);
      std::string key = *row.jid;
      contacts.emplace(std::move(key), std::move(row));
    }
    std::sort(cardKeys.begin(), cardKeys.end());
    cardKeys.erase(std::unique(cardKeys.begin(), cardKeys.end()), cardKeys.end());
    std::unordered_map<std::string, ProfileCardColumns> cards;
    cards.reserve(cardKeys.size());
    for (auto& card : rowsOfKeys<ProfileCardColumns>(*db, cardKeys)) {
      if (!card.jid) continue;
      std::string key = *card.jid;
      cards.emplace(std::move(key), std::move(card));
    }
    for (std::size_t i = 0; i < jidsAndGroupAdmin.size(); ++i) {
      const auto& [jid, isGroupAdmin] = jidsAndGroupAdmin[i];
      const auto found = contacts.find(jid);
      if (found == contacts.end()) continue;  // no row (or no valid JID)
      const ProfileContactColumns& row = found->second;
      Contact contact;
      contact.activeType = row.activeType;
      contact.isBlockedByAdmin = row.isBlockedByAdmin;
      const auto card = row.vcard ? cards.find(*row.vcard) : cards.end();
      if (card == cards.end()) {
        out[i] = cardProfile(jid, contact, nullptr, isGroupAdmin);
        continue;
      }
      const ProfileCardColumns& c = card->second;
      Vcard shown;
      shown.jid = c.jid;
      shown.nickName = c.nickName;
      shown.name = c.name;
      shown.imageId = c.imageId;
      shown.thumbImageId = c.thumbImageId;
      shown.mobileNumber = c.mobileNumber;
      shown.status = c.status;
      shown.email = c.email;
      out[i] = cardProfile(jid, contact, &shown, isGroupAdmin);
    }
  });
  return out;
}

bool RosterManager::contactExists(const std::string& jid) {
  auto db = openDatabase();
  return db && db->object<ContactKeyColumn>(jid).has_value();
}

std::optional<ContactType> RosterManager::getContactType(const std::string& jid) {
  auto db = openDatabase();
  if (!db) return std::nullopt;
  auto row = db->object<Contact>(jid);
  if (!row) return std::nullopt;
  return fromRaw<ContactType>(row->activeType);
}

std::optional<Contact> RosterManager::getContactRow(const std::string& jid) {
  if (!jid_rules::isValidJid(jid)) return std::nullopt;
  auto db = openDatabase();
  if (!db) return std::nullopt;
  return db->object<Contact>(jid);
}

std::optional<Vcard> RosterManager::getVcard(const std::string& jid) {
  if (!jid_rules::isValidJid(jid)) return std::nullopt;
  auto db = openDatabase();
  if (!db) return std::nullopt;
  return db->object<Vcard>(jid);
}

void RosterManager::removeContact(const std::string& jid, ChatType chatType) {
  auto db = openDatabase();
  if (!db) return;
  qorPrint("removeContact jid " + jid);
  database::Query query("\"jid\" = ? AND \"type\" = ?", {jid, toRaw(chatType)});
  qorPrint("removeContact B " + std::to_string(db->count<Contact>(query)));
  db->writeData([&] { db->removeAll<Contact>(query); });
}

std::optional<ProfileDetails> RosterManager::deletedContactUpdate(const std::string& jid) {
  if (!jid_rules::isValidJid(jid)) return std::nullopt;
  auto db = openDatabase();
  if (!db) return std::nullopt;
  if (!db->object<Contact>(jid)) return std::nullopt;
  db->writeData([&] {
    auto row = db->object<Contact>(jid);
    if (!row) return;
    row->isSyncNeeded = false;
    std::optional<Vcard> card = row->vcard ? db->object<Vcard>(*row->vcard) : std::nullopt;
    if (card) {
      card->name = kDeletedUser;
      card->nickName = kDeletedUser;
      card->mobileNumber.clear();
      card->email.clear();
      card->status.clear();
      card->imageId.clear();
      db->addOrUpdate(*card);
      row->vcard = card->jid;
    }
    row->activeType = toRaw(ContactType::deleted);
    db->addOrUpdate(*row);
  });
  qorPrint("#RosterManager deletedContactUpdate " + jid + " " + kDeletedUser);
  auto updated = db->object<Contact>(jid);
  if (!updated) return std::nullopt;
  return DatabaseUtils::getProfileDetails(*db, *updated);
}

void RosterManager::updateSyncNeeded(const std::string& jid, bool isSyncNeeded) {
  if (!jid_rules::isValidJid(jid)) return;
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] {
    auto row = db->object<Contact>(jid);
    if (!row) return;
    row->isSyncNeeded = isSyncNeeded;
    db->add(*row);
  });
}

std::vector<std::string> RosterManager::getSyncNeededJids() {
  std::vector<std::string> out;
  auto db = openDatabase();
  if (!db) return out;
  for (const auto& row : db->objects<Contact>(database::Query("\"isSyncNeeded\" = 1")))
    if (row.jid) out.push_back(*row.jid);
  return out;
}

void RosterManager::updateContactType(const std::vector<std::string>& jids, ContactType contactType) {
  auto db = openDatabase();
  if (!db) return;
  const std::string type = toRaw(contactType);
  const bool contactSync = QorDefaults::enableContactSync();
  for (const auto& jid : jids) {
    if (!jid_rules::isValidJid(jid)) continue;
    db->writeData([&] {
      if (contactSync && contactType == ContactType::unknown) {
        auto row = db->object<Contact>(jid);
        if (!row) return;
        if (row->vcard) {
          if (auto card = db->object<Vcard>(*row->vcard)) {
            // A JID without a user part before "@" keeps the nick name.
            if (auto id = jid_rules::userIdOf(jid)) {
              card->nickName = *id;
              db->add(*card);
            }
          }
        }
      }
      // The type and the sync mark alone, set by key: a list of thousands writes two columns a
      // row and reads none (a JID without a row changes nothing).
      TypeColumns row;
      row.jid = jid;
      row.isSyncNeeded = true;
      row.activeType = type;
      db->update(row);
    });
  }
}

void RosterManager::updateContactTypes(ContactType from, ContactType to) {
  auto db = openDatabase();
  if (!db) return;
  // The rows are read inside the write, so each still has type `from` when it is changed.
  db->writeData([&] {
    for (auto& row : db->objects<TypeColumns>(database::Query("\"activeType\" = ?", {toRaw(from)}))) {
      row.isSyncNeeded = false;
      row.activeType = toRaw(to);
      db->add(row);
    }
  });
}

void RosterManager::deleteContacts(ContactType contactType) {
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] {
    for (const auto& row : db->objects<Contact>(database::Query("\"activeType\" = ?", {toRaw(contactType)}))) {
      if (row.vcard) {
        if (auto card = db->object<Vcard>(*row.vcard)) {
          if (card->privacy) {
            if (auto privacy = db->object<UserPrivacy>(*card->privacy)) {
              db->remove(*privacy);
              db->remove(*card);
            }
          }
        }
      }
      db->remove(row);
    }
  });
}

// ---- list queries and flags ----

std::vector<ProfileDetails> RosterManager::getRegisteredContacts(ChatType chatType, ContactType contactType) {
  auto db = openDatabase();
  if (!db) return {};
  return profilesInRowOrder(
      *db, db->objects<Contact>(database::Query("\"type\" = ? AND \"activeType\" = ?", {toRaw(chatType), toRaw(contactType)})));
}

std::vector<ProfileDetails> RosterManager::getGroups(ChatType chatType) {
  auto db = openDatabase();
  if (!db) return {};
  return profilesInRowOrder(
      *db, db->objects<Contact>(database::Query("\"type\" = ? AND \"isBlockedByAdmin\" = 0", {toRaw(chatType)})));
}

std::vector<ProfileDetails> RosterManager::getAllUsers() {
  auto db = openDatabase();
  if (!db) return {};
  return profilesInRowOrder(*db, db->objects<Contact>(database::Query(
                                     "\"activeType\" IN ('live', 'unknown') AND \"isBlockedByAdmin\" = 0")));
}

std::int64_t RosterManager::getGroupCount(ChatType chatType) {
  auto db = openDatabase();
  if (!db) return 0;
  return db->count<Contact>(database::Query("\"type\" = ?", {toRaw(chatType)}));
}

std::vector<ProfileDetails> RosterManager::getBlockedContacts(bool isBlockedMe) {
  auto db = openDatabase();
  if (!db) return {};
  auto rows = isBlockedMe ? db->objects<Contact>(database::Query("\"isBlockedMe\" = 1"))
                          : db->objects<Contact>(database::Query("\"isBlocked\" = 1"));
  return DatabaseUtils::getProfileDetailsList(*db, rows);
}

std::vector<ProfileDetails> RosterManager::getContacts(const std::vector<std::string>& jids) {
  std::vector<ProfileDetails> profiles;
  for (const auto& jid : jids) {
    if (!jid_rules::isValidJid(jid)) continue;
    auto db = openDatabase();
    if (!db) continue;
    if (auto row = db->object<Contact>(jid)) profiles.push_back(DatabaseUtils::getProfileDetails(*db, *row));
  }
  return sortedByName(std::move(profiles), true);
}

void RosterManager::updateBlockedFlags(const std::vector<std::string>& jids, bool isBlockedMe) {
  for (const auto& jid : jids) {
    if (!jid_rules::isValidJid(jid)) continue;
    auto db = openDatabase();
    if (!db) continue;
    db->writeData([&] {
      auto row = db->object<Contact>(jid);
      if (!row) return;
      if (isBlockedMe) {
        row->isBlockedMe = true;
      } else {
        row->isBlocked = true;
      }
      db->add(*row);
    });
  }
}

bool RosterManager::setBlockedFlag(const std::string& jid, bool isBlockedMe, bool value) {
  return setContactFlag(jid, isBlockedMe ? &Contact::isBlockedMe : &Contact::isBlocked, value);
}

bool RosterManager::setBlockedByAdmin(const std::string& jid, bool value) {
  return setContactFlag(jid, &Contact::isBlockedByAdmin, value);
}

namespace {

// Clears the flag on the rows that have it, then sets it on the listed rows; only the flag's
// column is read and written. The listed rows are read by key one by one: an "IN (list)" query
// has SQLite build a temporary table for the list whose memory is freed when the statement ends,
// and handing it back to the system cost more than the reads.
template <class Row>
void replaceFlag(DatabaseInstance& db, database::SqlText flagged, bool Row::*flag, const std::vector<std::string>& jids) {
  for (auto& row : db.objects<Row>(database::Query(flagged))) {
    row.*flag = false;
    db.add(row);
  }
  for (const auto& jid : jids) {
    auto row = db.object<Row>(jid);
    if (!row || (*row).*flag) continue;  // no row, or listed twice
    (*row).*flag = true;
    db.add(*row);
  }
}

}  // namespace

void RosterManager::replaceBlockedFlags(const std::vector<std::string>& jids, bool isBlockedMe) {
  auto db = openDatabase();
  if (!db) return;
  db->writeData([&] {
    if (isBlockedMe) {
      replaceFlag(*db, "\"isBlockedMe\" = 1", &BlockedMeColumn::isBlockedMe, jids);
    } else {
      replaceFlag(*db, "\"isBlocked\" = 1", &BlockedColumn::isBlocked, jids);
    }
  });
}

void RosterManager::appendActiveStatus(const std::string& phoneNumber, std::vector<std::string>& to,
                                       ChatType chatType, ContactType contactType) {
  const std::optional<std::string> jid = jid_rules::jidOf(phoneNumber);
  auto db = openDatabase();
  if (!db) return;
  const std::optional<std::string> own = jid_rules::myXmppJid();
  if (jid && db->count<Contact>(database::Query("\"type\" = ? AND \"activeType\" = ? AND \"jid\" = ?",
                                                {toRaw(chatType), toRaw(contactType), *jid})) > 0) {
    to.push_back("1");
  } else {
    to.push_back(jid == own ? "1" : "0");
  }
}

// ---- unsent drafts ----

void RosterManager::saveUnsentMessage(const std::string& id, const std::string& message,
                                      const std::vector<std::string>& mentionedUsers,
                                      const std::vector<std::string>& mentionSearch,
                                      const std::vector<std::int64_t>& mentionLocation,
                                      const std::vector<std::int64_t>& mentionLength) {
  auto db = openDatabase();
  if (!db) return;
  const auto users = draftListBytes(mentionedUsers);
  const auto search = draftListBytes(mentionSearch);
  const auto location = draftListBytes(mentionLocation);
  const auto length = draftListBytes(mentionLength);
  guardedWrite(
      *db,
      [&] {
        // Read inside the write: only the draft fields change, whatever a profile save did meanwhile.
        const auto row = db->object<Contact>(id);
        if (!row || !row->vcard) return;
        auto card = db->object<Vcard>(*row->vcard);
        if (!card) return;
        card->unsentMessage = message;
        card->mentionedUsersIds = users;
        card->mentionSearch = search;
        card->mentionLocation = location;
        card->mentionLength = length;
        db->add(*card);
      },
      [](const std::string& error) { qorPrint("#roster saveUnsentMessage failed: " + error); });
}

UnsentMessage RosterManager::getUnsentMessage(const std::string& id) {
  UnsentMessage draft;
  auto db = openDatabase();
  if (!db) return draft;
  const auto row = db->object<Contact>(id);
  if (!row || !row->vcard) return draft;
  const auto card = db->object<Vcard>(*row->vcard);
  if (!card) return draft;
  draft.textContent = card->unsentMessage;
  draft.mentionedUsers = draftList<std::string>(card->mentionedUsersIds);
  draft.mentionSearch = draftList<std::string>(card->mentionSearch);
  draft.mentionLocation = draftList<std::int64_t>(card->mentionLocation);
  draft.mentionLength = draftList<std::int64_t>(card->mentionLength);
  return draft;
}

}  // namespace quorvane
