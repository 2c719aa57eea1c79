/*
 * Turns the text of a server page answer into records, and converts two of the nested records to
 * local models. A decode call parses the text and passes the value to its page function, and both
 * page functions share one template reader. A bad element costs only itself, while text that does
 * not parse gives an empty list, so callers cannot tell an empty page from an unreadable one.
 */
#include <algorithm>
#include <limits>

#include "platform/debug_print.h"
#include "model/server_chat_json.h"

namespace quorvane {
namespace {

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative number.
std::int32_t saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

template <class T>
std::vector<T> readPage(const model::Json& answer, const char* tag) {
  std::vector<T> out;
  if (!answer.is_object()) return out;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return out;
  const auto list = data->find("chatList");
  if (list == data->end() || !list->is_array()) return out;
  out.reserve(list->size());
  for (const auto& element : *list) {
    JsonDecodeError err;
    // Order is kept: if the second of three elements fails, the result holds the first and the
    // third.
    if (auto record = model::fromJsonValue<T>(element, &err)) out.push_back(std::move(*record));
    else qorPrint(std::string("#flow #sync ") + tag + " dropped an element: " + err.description());
  }
  return out;
}

}  // namespace

ContactModel ChatContact::toContactModel() const {
  return ContactModel(mid.value_or(""), name.value_or(""), phoneNumber.value_or(std::vector<std::string>{}), {""});
}

Media ChatMedia::toMedia() const {
  // Arguments go by position. Duration and size are narrowed to 32 bits, and the original height
  // and width are not passed on.
  return Media(msgID, saturate32(duration), saturate32(fileSize), fileKey, "", fileURL, thumbImage, caption, fileName,
               localPath, 0, 0, 0, isUploading, isDownloaded, webWidth, webHeight, androidWidth, androidHeight,
               audioType);
}

std::vector<ChatList> decodeChatListPage(std::string_view answerJson) {
  try {
    return model::chatListPage(model::parseJson(answerJson));
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<HistoryChatMessage> decodeHistoryPage(std::string_view answerJson) {
  try {
    return model::historyPage(model::parseJson(answerJson));
  } catch (const std::exception&) {
    return {};
  }
}

namespace model {

std::vector<ChatList> chatListPage(const Json& answer) { return readPage<ChatList>(answer, "ChatList"); }

std::vector<HistoryChatMessage> historyPage(const Json& answer) {
  return readPage<HistoryChatMessage>(answer, "HistoryChatMessage");
}

}  // namespace model
}  // namespace quorvane
