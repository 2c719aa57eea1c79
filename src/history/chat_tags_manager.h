// ChatTagsManager: the store of chat tags (ChatTags rows of the chat database), which the chat
// facade's tag operations call. Keeps no state: every operation opens its own database instance on
// the calling thread; when the database cannot be opened the database error is logged, writes are
// skipped and lists are empty. Nothing is reported to the caller; a failed write is logged.
// The database controller makes the single instance (QorDatabaseController::shared().chatTagsManager()).
#pragma once

#include <string>
#include <vector>

#include "quorvane/report_message.h"

namespace quorvane {

class ChatTagsManager {
 public:
  ChatTagsManager() = default;

  // The names of the tags offered while the user has stored none, in their order.
  static const std::vector<std::string>& recommendedTagNames();

  // Stores the model under `tagId` (the model's own tagId is not read): name, information, flag,
  // user and members (a compact JSON array of texts) replace those of the row with that id, which
  // keeps its place in the lists; a new id adds a row at the end.
  void createOrUpdateChatTag(const ChatTagsModel& chatTag, const std::string& tagId);
  // Every stored tag in insertion order; while none is stored, the recommended tags ("Friends",
  // "Family", "Personal"), made fresh and not stored: empty id, information and user, no
  // members, isRecommentedTag true.
  std::vector<ChatTagsModel> getChatTags();
  // Every stored tag in insertion order; empty while none is stored.
  std::vector<ChatTagsModel> getCustomChatTags();
  // Deletes the row of that id; an id that is not stored changes nothing.
  void deleteChatTag(const std::string& tagId);
  // Deletes the rows of these ids, each id in a write of its own (a failed one is logged and the
  // next goes on).
  void deleteChatTags(const std::vector<std::string>& tagIds);
  // Replaces every stored tag with the given ones, in the given order, in one write: a failure
  // leaves the tags as they were. A tag id given twice keeps the first place and the later values;
  // an absent tag id is a key like any other.
  void reorderChatTags(const std::vector<ChatTagsModel>& chatTags);
};

}  // namespace quorvane
