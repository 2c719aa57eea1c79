/*
 * Converts chat tags between ChatTagsModel values and ChatTags rows. Saving and reordering both go
 * through storeTag, which relies on the caller having opened the write; both list methods read
 * through storedTags. Only getChatTags falls back to the recommended names, so getCustomChatTags
 * tells whether the user has stored tags.
 */
#include "history/chat_tags_manager.h"

#include <optional>

#include "database/database_utils_rows.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "model/json_fields.h"

namespace quorvane {

namespace {

// The members as a compact JSON array of texts.
Bytes memberBytes(const std::vector<std::string>& members) {
  // Members a and b become the text ["a","b"], and an empty list becomes [] rather than zero
  // bytes.
  const std::string text = model::dumpJson(nlohmann::json(members));
  return Bytes(text.begin(), text.end());
}

// Writes the model's values into the row of `key` (a new row at the end when there is none).
// Runs inside the caller's write.
void storeTag(DatabaseInstance& db, const ChatTagsModel& tag, const std::optional<std::string>& key) {
  ChatTags row;
  // Starting from a copy of the stored row carries over whatever the assignments below do not set.
  if (auto stored = db.object<ChatTags>(stores::optionalText(key))) row = *stored;
  row.tagId = key;
  row.tagname = tag.tagname;
  row.taginfo = tag.taginfo;
  row.isRecommentedTag = tag.isRecommentedTag;
  row.currentUserId = tag.currentUserId;
  row.memberIdList = memberBytes(tag.memberIdList);
  db.addOrUpdate(row);
}

std::vector<ChatTagsModel> storedTags() {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<ChatTagsModel> out;
  for (const auto& row : db->objects<ChatTags>()) out.push_back(DatabaseUtils::getChatTagsModel(row));
  return out;
}

}  // namespace

const std::vector<std::string>& ChatTagsManager::recommendedTagNames() {
  // Never destroyed: a queue's block may still read it while the process exits.
  static const auto& names = *new std::vector<std::string>{"Friends", "Family", "Personal"};
  return names;
}

void ChatTagsManager::createOrUpdateChatTag(const ChatTagsModel& chatTag, const std::string& tagId) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] { storeTag(*db, chatTag, tagId); });
}

std::vector<ChatTagsModel> ChatTagsManager::getChatTags() {
  // Tells a database that cannot be opened from one without tags: storedTags is empty in both
  // cases, and without this check a failed open would bring up the recommended tags.
  if (!stores::openInstance()) return {};
  std::vector<ChatTagsModel> tags = storedTags();
  if (!tags.empty()) return tags;
  for (const auto& name : recommendedTagNames()) tags.emplace_back(ChatTagsModel{"", name, "", true, {}, ""});
  return tags;
}

std::vector<ChatTagsModel> ChatTagsManager::getCustomChatTags() { return storedTags(); }

void ChatTagsManager::deleteChatTag(const std::string& tagId) { deleteChatTags({tagId}); }

void ChatTagsManager::deleteChatTags(const std::vector<std::string>& tagIds) {
  auto db = stores::openInstance();
  if (!db) return;
  for (const auto& id : tagIds) {
    db->writeData([&] { db->removeAll<ChatTags>(database::Query("\"tagId\" = ?", {database::SqlValue(id)})); });
  }
}

void ChatTagsManager::reorderChatTags(const std::vector<ChatTagsModel>& chatTags) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    db->removeAll<ChatTags>();
    // The table was just emptied in this same write, so storeTag finds a row only for an id
    // repeated in the list: with ids A, B, A the third call updates the first row, leaving A, B
    // with the later values for A.
    for (const auto& tag : chatTags) storeTag(*db, tag, tag.tagId);
  });
}

}  // namespace quorvane
