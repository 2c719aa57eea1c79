// ChatManager: chat tags (the device's own named groups of chats), over the chat-tag store. All on
// the caller's thread; completions before the call returns.
#include <cctype>

#include "history/chat_tags_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr char kTagDeleted[] = "Chat tag deleted successfully";

ChatTagsManager& tags() { return QorDatabaseController::shared().chatTagsManager(); }

// An empty list is answered as a failure with the UNEXPECTED error, so a device without tags gets
// false, not true with no data. Without a handler nothing is reported.
void answerList(std::vector<ChatTagsModel> list, const QorCompletion& completionHandler) {
  if (!completionHandler) return;
  if (list.empty()) {
    completionHandler(false, QorError::unexpected("UNEXPECTED", ErrorCode::UNEXPECTED), ResultDict());
    return;
  }
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict().setData(std::move(list)));
}

}  // namespace

// An absent or empty tagId means a new tag; a given id is kept as the key of the store's
// create-or-update.
void ChatManager::createOrUpdateChatTagdata(const ChatTagsModel& chatTag, QorCompletion completionHandler) {
  std::string id = chatTag.tagId.value_or("");
  if (id.empty()) {
    id = QorUtils::randomString(8);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The row is built afresh: summary, recommended flag and owner are set here, whatever the caller
  // put in those fields.
  ChatTagsModel row;
  row.tagId = id;
  row.tagname = chatTag.tagname;
  row.taginfo = getChatTagSummary(chatTag.memberIdList);
  row.isRecommentedTag = false;
  row.memberIdList = chatTag.memberIdList;
  row.currentUserId = QorDefaults::myJid();
  tags().createOrUpdateChatTag(row, id);
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict().setData(chatTag));
}

// Two people and one group give "2 People/1 Group", two groups alone give "2 Groups", and an empty
// list gives "0 People".
std::string ChatManager::getChatTagSummary(const std::vector<std::string>& membersIdList) {
  std::size_t groups = 0;
  for (const auto& jid : membersIdList)
    if (jid.find("mix.") != std::string::npos && QorUtils::isValidJid(jid)) ++groups;
  // Whatever failed the group test counts as a person, malformed JIDs included. The subtraction
  // cannot wrap, as groups never exceeds the list size.
  const std::size_t people = membersIdList.size() - groups;
  const std::string peopleText = std::to_string(people) + " People";
  if (groups == 0) return peopleText;
  const std::string groupText = std::to_string(groups) + (groups == 1 ? " Group" : " Groups");
  return people == 0 ? groupText : peopleText + "/" + groupText;
}

void ChatManager::getChatTagdata(QorCompletion completionHandler) { answerList(tags().getChatTags(), completionHandler); }

void ChatManager::getCustomChatTagsdata(QorCompletion completionHandler) {
  answerList(tags().getCustomChatTags(), completionHandler);
}

// The store's reorder with no tags: every stored tag goes in one write.
void ChatManager::deleteAllChatTags() { tags().reorderChatTags({}); }

// A tag without an id leaves the store untouched, and the completion still reports success with
// the tag handed in.
void ChatManager::deleteChatTag(const ChatTagsModel& chatTag, QorCompletion completionHandler) {
  if (chatTag.tagId) tags().deleteChatTag(*chatTag.tagId);
  if (completionHandler)
    completionHandler(true, std::nullopt, ResultDict().setData(chatTag).setMessage(kTagDeleted));
}

void ChatManager::deleteChatTags(const std::vector<std::string>& chatTagIDs, QorCompletion completionHandler) {
  tags().deleteChatTags(chatTagIDs);
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict().setMessage(kTagDeleted));
}

// An empty list removes every stored tag: deleteAllChatTags makes this same store call.
void ChatManager::reorderChatTags(const std::vector<ChatTagsModel>& chatTags, QorCompletion completionHandler) {
  tags().reorderChatTags(chatTags);
  if (completionHandler) completionHandler(true, std::nullopt, ResultDict().setMessage(kTagDeleted));
}

}  // namespace quorvane
