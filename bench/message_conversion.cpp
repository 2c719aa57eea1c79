// Converting one page of 50 stored messages (with replies and media) into ChatMessage records,
// from a chat database of 100k messages. Baseline: the bare SQL read of the same 50 message rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/database_configuration.h"
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// The first benchmark to run fills a temporary database once, and the later ones reuse it. Three
// benchmarks share pageQuery, so their differences show the cost of conversion: none, the whole
// page at once, or row by row. The fourth asks the message store for its page instead. Filling
// happens before the timed loops, and the directory is removed at exit.
constexpr int kMessages = 100000;
constexpr int kChats = 100;
// Must be one of the generated chats. It holds m7, m107 up to m99907, 1000 messages whose odd
// numbers make all of them sent by the user.
const char* kPageChat = "user7@chat.example";

std::shared_ptr<DatabaseInstance> benchDatabase() {
  // The initialiser runs once per process; later calls go straight to the return below.
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "qor-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so tmpl holds the real directory name
    // from here on.
    if (!mkdtemp(tmpl.data())) std::abort();
    platform::Locations::setDeviceRoot(tmpl);
    QorConstants::setSuiteName("");
    QorDefaults::setXmppDomain("chat.example");
    QorDefaults::setMyJid("me@chat.example");
    QorDefaults::setMyName("Me");
    // The location and the user's identity are set before the instance is requested, so the rows
    // land in the temporary directory.
    QorDatabaseController::shared().setFileLocationForTesting(fs::path(tmpl) / "chat.sqlite");
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] {
      for (int c = 0; c < kChats; ++c) {
        const std::string jid = "user" + std::to_string(c) + "@chat.example";
        auto [card, privacy] = Vcard::create(jid);
        card.name = "User " + std::to_string(c);
        Contact contact;
        contact.jid = jid;
        contact.vcard = jid;
        contact.type = "singlechat";
        contact.activeType = "live";
        db->add(privacy);
        db->add(card);
        db->add(contact);
      }
      for (int i = 0; i < kMessages; ++i) {
        const std::string id = "m" + std::to_string(i);
        Message m;
        m.messageID = id;
        m.chatUserJid = "user" + std::to_string(i % kChats) + "@chat.example";
        m.senderJid = i % 2 ? "me@chat.example" : *m.chatUserJid;
        // Times rise by 1000 per message, so time order equals insertion order and no two rows tie
        // in the page's sort.
        m.messageTime = 1.7e15 + i * 1000.0;
        m.textContent = "message " + id;
        // The first message of each chat has no reply; after that m107 answers m7, and so on. All
        // rows of the newest page are replies.
        if (i >= kChats) m.replyForMessageID = "m" + std::to_string(i - kChats);  // same chat
        // Every third message has a media row under its own id. In the newest page of user7,
        // m95007 to m99907, that makes 17 of 50 rows.
        if (i % 3 == 0) {
          MediaMessage media;
          media.messageID = id;
          media.fileName = id + ".jpg";
          media.is_downloaded = 1;
          db->add(media);
          m.mediaMessage = id;
          m.msgType = "image";
        }
        db->add(m);
      }
    });
    // Static because an atexit handler cannot capture. Being constructed before the registration,
    // it is destroyed only after the handler has run.
    static const std::string toRemove = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(toRemove, ec);
    });
    return fs::path(tmpl);
  }();
  (void)root;
  return QorDatabaseController::getDatabaseInstance();
}

// Newest 50 rows of the chat; building the query is part of each timed iteration in all its
// callers.
database::Query pageQuery() {
  return database::Query("\"chatUserJid\" = ?", {std::string(kPageChat)})
      .orderBy("\"messageTime\" DESC")
      .limit(50);
}

void BM_Baseline_ReadPageRows(benchmark::State& state) {
  auto db = benchDatabase();
  for (auto _ : state) {
    auto rows = db->objects<Message>(pageQuery());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Baseline_ReadPageRows)->Unit(benchmark::kMicrosecond);

void BM_ReadAndConvertPage(benchmark::State& state) {
  auto db = benchDatabase();
  for (auto _ : state) {
    auto rows = db->objects<Message>(pageQuery());
    // Takes all rows in one call, so look-ups can be shared across the page; subtracting the
    // baseline leaves the conversion cost.
    auto page = DatabaseUtils::getChatMessages(*db, rows);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ReadAndConvertPage)->Unit(benchmark::kMicrosecond);

// The newest page of the chat through the message store: the page query, its look-ups and the
// conversion on one snapshot (what a chat screen pays).
void BM_MessagePageThroughTheStore(benchmark::State& state) {
  // Called only to make sure the database is filled; the store is reached through the controller.
  benchDatabase();
  auto& messages = QorDatabaseController::shared().messageManager();
  const FetchMessageListParams params(kPageChat, "", 0, true, 50, true);
  for (auto _ : state) {
    auto page = messages.getMessages(params, false);
    // The chat has 1000 messages, so fewer than 50 means the page was not read as intended.
    if (page.size() != 50) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_MessagePageThroughTheStore)->Unit(benchmark::kMicrosecond);

// The same page converted row by row, each with its own look-ups (what a per-row caller pays).
void BM_ReadAndConvertRowByRow(benchmark::State& state) {
  auto db = benchDatabase();
  for (auto _ : state) {
    auto rows = db->objects<Message>(pageQuery());
    for (const auto& row : rows) {
      // Fetches the contact again for each row although all 50 belong to one chat. The dereference
      // relies on the query having matched on chatUserJid, so it is set.
      auto one = DatabaseUtils::getChatMessage(*db, row, db->object<Contact>(*row.chatUserJid));
      benchmark::DoNotOptimize(one);
    }
  }
}
BENCHMARK(BM_ReadAndConvertRowByRow)->Unit(benchmark::kMicrosecond);

}  // namespace
