// ChatManager: a chat's media, documents and links grouped by month, and the chat's export for an
// e-mail. All on the caller's thread; each completion is called once before the call returns.
#include <chrono>
#include <functional>
#include <unordered_map>

#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/export_file_name.h"
#include "chat/link_detection.h"
#include "core/percent_coding.h"
#include "quorvane/chat_manager.h"
#include "quorvane/file_utils.h"

namespace quorvane {

namespace {

constexpr std::size_t kMaximumNameBytes = 100;

ResultDict grouped(std::any groups) { return ResultDict().setData(std::move(groups)); }

// The path of a "file://" URL that writeExportFile answered; nothing when it reads as no path.
std::optional<std::filesystem::path> pathOfFileUrl(const std::string& url) {
  constexpr std::string_view scheme = "file://";
  if (!url.starts_with(scheme)) return std::nullopt;
  const auto path = percent::decode(std::string_view(url).substr(scheme.size()));
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return std::filesystem::path(*path);
}

}  // namespace

std::string exportFileName(std::string_view displayName) {
  std::string name;
  for (const char c : displayName) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) continue;
    if (name.empty() && c == '.') continue;
    name.push_back(c);
  }
  if (name.size() > kMaximumNameBytes) {
    std::size_t cut = kMaximumNameBytes;
    // Never end inside a UTF-8 sequence: step back over continuation bytes to a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "Chat";
  return name + ".txt";
}

void ChatManager::getVideoImageAudioMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler) {
  auto groups = FileUtils::groupByMonth(chatops::messages().getVideoImageAudioMessageGroupByMonth(jid));
  if (completionHandler) completionHandler(true, std::nullopt, grouped(std::move(groups)));
}

void ChatManager::getDocumentMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler) {
  auto groups = FileUtils::groupByMonth(chatops::messages().getDocumentMessageGroupByMonth(jid));
  if (completionHandler) completionHandler(true, std::nullopt, grouped(std::move(groups)));
}

void ChatManager::getLinkMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler) {
  // The messages holding links, grouped by month; each then gives one entry per link, in text order.
  // The store reads a message whole only once its text has shown a link.
  std::unordered_map<std::string, std::vector<std::string>> linksOf;
  auto withLinks = chatops::messages().getLinkMessageGroupByMonth(
      jid, [&](const std::string& messageId, std::string_view linkText) {
        auto links = chatlinks::linksIn(linkText);
        if (links.empty()) return false;
        linksOf.insert_or_assign(messageId, std::move(links));
        return true;
      });
  // groupByMonth keeps the order within a month; the message id finds each message's links again.
  std::vector<std::vector<LinkMessage>> groups;
  for (auto& month : FileUtils::groupByMonth(std::move(withLinks))) {
    std::vector<LinkMessage> entries;
    for (auto& message : month) {
      const auto it = linksOf.find(message.messageId);
      if (it == linksOf.end()) continue;
      const auto shared = std::make_shared<ChatMessage>(std::move(message));
      for (auto& link : it->second) entries.push_back(LinkMessage{std::move(link), shared});
    }
    if (!entries.empty()) groups.push_back(std::move(entries));
  }
  if (completionHandler) completionHandler(true, std::nullopt, grouped(std::move(groups)));
}

void ChatManager::exportChatConversationToEmail(const std::string& jid,
                                                const std::function<void(ChatDataModel)>& completionHandler) {
  const auto started = std::chrono::steady_clock::now();
  auto [text, mediaUrls] = chatops::messages().exportChatConversationToEmail(jid);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  qorPrint("#exportChatConversationToEmail gettingMessageDiff " + std::to_string(took.count()) + " seconds");
  const auto answer = [&](ChatDataModel model) {
    if (completionHandler) completionHandler(std::move(model));
  };
  if (text.empty()) return answer({});
  const std::string name = getDisplayName(jid);
  const auto url = FileUtils::writeExportFile(text, exportFileName(name));
  if (!url) {
    chatLog("export of " + jid + " not written");
    return answer({});
  }
  ChatDataModel model;
  model.subject = "Quorvane Conversation with " + name;
  model.messageContent = "Chat history is attached as Quorvane chat with " + name + " file to this email. ";
  model.mediaAttachmentsUrl = std::move(mediaUrls);
  if (const auto path = pathOfFileUrl(*url)) model.mediaAttachmentsUrl.push_back(*path);
  answer(std::move(model));
}

}  // namespace quorvane
