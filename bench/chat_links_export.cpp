// A chat's link list and its export, on one chat of 10,000 messages spread over a year (every tenth
// an image with a caption, the texts cycling through a table of sentences with no, one or two links
// and words that come close to one), each against a baseline in the same run:
// - ChatManager::getLinkMessageGroupByMonth (the store's selection, the links of each text, the
//   grouping by month, the entries) against the same link test (chatlinks::isLink: the URL test,
//   then the pattern) over the same words alone, split from the selection's texts once outside the
//   timing; and, as the floor under that ratio, the same rows' ids, times, texts and captions read
//   with raw SQLite plus the same link test;
// - ChatManager::exportChatConversationToEmail (the store's export text, the display name, the
//   file written in the container) against the store's export selection
//   (MessageManager::exportChatConversationToEmail) plus writing the same bytes with plain POSIX
//   calls as durably as the export does: a temporary file written, flushed, closed and renamed
//   over the target in the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_chat_database.h"
#include "chat/link_detection.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/chat_data_model.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_utils_files.h"

using namespace quorvane;
using qorbench::exec;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10000;
const std::string kChat = "alice@chat.example";
constexpr double kT0 = 1.7e15;
constexpr double kStep = 365.0 * 24 * 3600 * 1e6 / kMessages;  // a year of microseconds

// "%d" becomes the message's number. Texts with 0, 1 or 2 links, and words that are no links.
constexpr std::array<const char*, 8> kTexts = {
    "see https://example.com/docs/page%d for the details we talked about yesterday",
    "plain words only, nothing here that reads like an address at all, number %d",
    "two links: http://example.org/a/%d?b=1#top and mailto:bob@chat.example thanks",
    "almost links http: www.example.com example.com/x%d ftp: but none of them count",
    "call tel:+15550100 or visit https://shop.example.net:8080/cart/%d today please",
    "ok %d",
    "meeting moved to three, bring the slides and the printed notes from %d",
    "the file is at ftp://files.example.com/pub/%d.tar.gz\nand the rest later",
};
constexpr std::array<const char*, 2> kCaptions = {"holiday photo %d from https://photos.example.com/x/%d",
                                                  "no link in this caption %d %d"};

const fs::path& benchFile() {
  static const fs::path file = [] {
    const fs::path path = qorbench::emptyChatDatabase("qor-bench-links");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "BEGIN");
    qorbench::insertContact(db, kChat, "Alice Example");
    {
      qorbench::MessageInserts inserts(db);
      char text[256];
      char id[16];
      for (int i = 0; i < kMessages; ++i) {
        std::snprintf(id, sizeof id, "l%d", i);
        const bool image = i % 10 == 0;
        if (image) {
          std::snprintf(text, sizeof text, kCaptions[(i / 10) % kCaptions.size()], i, i);
        } else {
          std::snprintf(text, sizeof text, kTexts[i % kTexts.size()], i);
        }
        // An image keeps its words in the caption only.
        inserts.add(id, kChat, i % 2 ? "me@chat.example" : kChat, kT0 + i * kStep, image ? "" : text,
                    image ? "image" : "text", i % 2 != 0, image ? text : nullptr);
      }
    }
    exec(db, "COMMIT");
    exec(db, "ANALYZE");
    sqlite3_close(db);
    return path;
  }();
  return file;
}

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }

// ---------------------------------------------------------------- links

void BM_LinkList10k_ChatManager(benchmark::State& state) {
  benchFile();
  std::size_t months = 0, links = 0;
  for (auto _ : state) {
    bool ok = false;
    ChatManager::getLinkMessageGroupByMonth(kChat, [&](bool success, std::optional<QorError>, ResultDict d) {
      const auto* groups = d.data<std::vector<std::vector<LinkMessage>>>();
      ok = success && groups;
      if (!groups) return;
      months = groups->size();
      links = 0;
      for (const auto& month : *groups) links += month.size();
    });
    if (!ok) state.SkipWithError("no list");
  }
  state.counters["months"] = static_cast<double>(months);
  state.counters["links"] = static_cast<double>(links);
}

void BM_LinkList10k_Baseline_LinkTestOverWords(benchmark::State& state) {
  benchFile();
  // The words of the texts the list looks at (the text, else the caption), split at spaces.
  std::vector<std::string> words;
  for (const auto& m : messages().getLinkMessageGroupByMonth(kChat)) {
    std::string_view text = m.messageTextContent;
    if (text.empty() && m.mediaChatMessage) text = m.mediaChatMessage->mediaCaptionText;
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) words.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  std::size_t links = 0;
  for (auto _ : state) {
    links = 0;
    for (const auto& word : words) links += chatlinks::isLink(word) ? 1 : 0;
    benchmark::DoNotOptimize(links);
  }
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["links"] = static_cast<double>(links);
}

// What any link list of this chat must read, made bare: the selection's rows (the same filter and
// order) with only the id, the time, the text and the caption, read into strings with raw SQLite,
// plus the same link test over their words. Not a baseline: the floor under the list's ratio.
void BM_LinkList10k_Floor_RawTextSelectionAndLinkTest(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(benchFile().c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT m.messageID, m.messageTime, m.textContent, md.caption FROM Message AS m LEFT JOIN "
                         "MediaMessage AS md ON md.messageID = m.mediaMessage WHERE m.chatUserJid = ?1 AND "
                         "m.isDeleted = 0 AND m.isRecalled = 0 AND m.msgStatus IN (2, 3, 4, 5) AND (m.msgType = "
                         "'text' OR md.caption <> '') ORDER BY m.messageTime DESC, m.rowid",
                         -1, &stmt, nullptr) != SQLITE_OK)
    std::abort();
  const auto text = [&](int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(t ? t : "");
  };
  std::size_t links = 0;
  for (auto _ : state) {
    links = 0;
    sqlite3_bind_text(stmt, 1, kChat.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string id = text(0);
      const double time = sqlite3_column_double(stmt, 1);
      std::string body = text(2);
      if (body.empty()) body = text(3);
      links += chatlinks::linksIn(body).size();
      benchmark::DoNotOptimize(id);
      benchmark::DoNotOptimize(time);
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(links);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["links"] = static_cast<double>(links);
}

// ---------------------------------------------------------------- export

void BM_Export10k_ChatManager(benchmark::State& state) {
  benchFile();
  auto& chat = ChatManager::sharedWithNoConnection();
  std::size_t attachments = 0;
  for (auto _ : state) {
    bool ok = false;
    chat.exportChatConversationToEmail(kChat, [&](ChatDataModel model) {
      ok = !model.mediaAttachmentsUrl.empty();
      attachments = model.mediaAttachmentsUrl.size();
    });
    if (!ok) state.SkipWithError("nothing exported");
  }
  state.counters["attachments"] = static_cast<double>(attachments);
}

// The bytes written, flushed and renamed over `target` as one whole file; false on any failure.
bool writeWhole(const fs::path& target, const std::string& bytes) {
  const fs::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

void BM_Export10k_Baseline_SelectionAndWrite(benchmark::State& state) {
  benchFile();
  const auto base = QorUtils::getGroupContainerIDPath();
  if (!base) {
    state.SkipWithError("no container");
    return;
  }
  const fs::path target = *base / "baseline-export.txt";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [text, attachments] = messages().exportChatConversationToEmail(kChat);
    bytes = text.size();
    if (text.empty() || !writeWhole(target, text)) state.SkipWithError("nothing written");
    benchmark::DoNotOptimize(attachments);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_LinkList10k_Baseline_LinkTestOverWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkList10k_ChatManager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkList10k_Floor_RawTextSelectionAndLinkTest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export10k_Baseline_SelectionAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export10k_ChatManager)->Unit(benchmark::kMillisecond)->UseRealTime();
