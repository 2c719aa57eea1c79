// Backup and restore of a store of 100,000 messages (texts with line feeds and non-ASCII, media
// with and without captions, locations, contacts; each with a receipt) and 1,000 recent chats,
// through BackupManager, against baselines in the same run:
// - the backup against reading the same rows with one query per table, building and encoding the
//   same records and writing them, with the same marker lines, through one buffered stream;
// - the restore against reading the same lines (std::getline), decoding them and inserting the
//   same rows 500 records per transaction;
// - FileStreamReader over a file holding a 10 MiB line against std::getline;
// - the reader's peak resident-size growth for lines of 1, 16 and 100 MiB, read and refused,
//   against std::getline's over the same lines.
// The backup and restore report their peak resident-size growth (counter peak_rss_kib).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/backup_file.h"
#include "bench_chat_database.h"
#include "bench_memory.h"
#include "database/database_utils_backup.h"
#include "database/database_utils_values.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/backup_manager.h"
#include "quorvane/file_stream_reader.h"
#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_utils_misc.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Keep this a multiple of kRecentChats: fill() relies on it to find the last message of each chat.
// With these values a chat has 100 messages.
constexpr int kMessages = 100000;
constexpr int kRecentChats = 1000;
// Counts records, not lines, for the restore baseline: 101,000 records fill 202 transactions.
constexpr int kRestoreBatch = 500;
// fill() makes this the sender of outgoing messages, and the backup baseline compares senders with
// it to set the outgoing flag.
const std::string kMe = "me@chat.example";

std::string userJid(int j) { return "u" + std::to_string(j) + "@chat.example"; }

// Receives the end of both backups and restores. One run at a time may use it, because finished
// and failure do not tell which run they belong to.
struct Done : BackupEventDelegate, RestoreEventDelegate {
  std::atomic<bool> finished{false};
  std::string failure;
  void backupProgressDidReceive(const std::string&, const std::string&) override {}
  void backupDidFinish(const std::string&) override { finished = true; }
  void backupDidFailed(const std::string& text) override { failure = text; }
  void restoreProgressDidReceive(double, const std::string&, const std::string&) override {}
  void restoreDidFinish() override { finished = true; }
  void restoreDidFailed(const std::string& text) override { failure = text; }
  // Pumps the main queue until the run reports its end.
  void wait() {
    while (!finished && failure.empty()) platform::MainLoop::runFor(std::chrono::milliseconds(1));
    // Aborting keeps a failed run from being reported as a fast one. It also means that failure
    // never has to be cleared for a later run.
    if (!failure.empty()) {
      std::fprintf(stderr, "failed: %s\n", failure.c_str());
      std::abort();
    }
    // Without this reset the next wait() would return at once, before its own run had ended.
    finished = false;
  }
};

struct World {
  fs::path dbFile;
  std::shared_ptr<DatabaseInstance> db;
  std::shared_ptr<platform::ManualPathSource> paths;
  std::unique_ptr<BackupManager> manager;
  std::shared_ptr<Done> done = std::make_shared<Done>();
  fs::path backupFile;

  // The order matters: the main loop mode is set before anything waits, the path source and the
  // fake clock are in place before the manager exists, and the store is filled before the first
  // backup. That backup runs here, untimed, because the restore benchmarks need its file.
  World() {
    platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);
    dbFile = qorbench::emptyChatDatabase("qor-bench-backup");
    paths = std::make_shared<platform::ManualPathSource>(platform::satisfiedPath());
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    // From here on the delay passes when backup() advances the clock, not by waiting.
    platform::Clock::setFake(std::chrono::system_clock::now());  // the 0.8 s delay, skipped
    db = QorDatabaseController::getDatabaseInstance();
    fill();
    manager = std::make_unique<BackupManager>();
    manager->setBackupDelegate(done);
    manager->setRestoreDelegate(done);
    backup();
    // The path is read after backup() has waited for the end of the run. The other benchmark files
    // are placed in the same directory.
    backupFile = *manager->getBackupFilePath();
  }

  void fill() {
    // The whole store is written inside one writeData call, which avoids a transaction per row for
    // several hundred thousand rows.
    db->writeData([&] {
      for (int j = 0; j < kRecentChats; ++j) {
        auto [card, privacy] = Vcard::create(userJid(j));
        Contact c;
        c.jid = userJid(j);
        c.activeType = "live";
        c.type = "singlechat";
        // The contact refers to its card by the same jid. The privacy and card rows are added
        // before the contact.
        c.vcard = userJid(j);
        db->add(privacy);
        db->add(card);
        db->add(c);
      }
      for (int i = 0; i < kMessages; ++i) {
        const std::string id = "m" + std::to_string(i);
        // Messages go round the chats in turn: message 2345 belongs to u345.
        const std::string chat = userJid(i % kRecentChats);
        Message m;
        m.messageID = id;
        m.chatUserJid = chat;
        // Every third message, starting with m0, is outgoing. This test and the one for isOutgoing
        // must stay the same, since the backup baseline derives the flag from the sender.
        m.senderJid = i % 3 == 0 ? kMe : chat;
        m.isOutgoing = i % 3 == 0;
        // Times rise by one with the index, so a chat's highest-numbered message is also its
        // newest.
        m.messageTime = 1.7e12 + i;
        m.msgStatus = 1 + i % 5;
        // Of ten consecutive messages one is an image, one a file, one a location, one a contact
        // and six are texts. That makes 10,000 of each of the first four kinds and 60,000 texts.
        switch (i % 10) {
          case 0: case 1: {  // an image with a caption, a file without
            m.msgType = i % 10 == 0 ? "image" : "file";
            MediaMessage media;
            media.messageID = id;
            media.fileName = "name" + std::to_string(i);
            media.fileURL = "https://media.example/" + std::to_string(i);
            // The two escaped bytes are one UTF-8 letter. The file's caption is set to an empty
            // string rather than left unset.
            media.caption = i % 10 == 0 ? "caption \xC3\xBC " + std::to_string(i) : "";
            media.fileSize = 1000 + i;
            // The payload row shares the message's id, and this field is the link to it. Locations
            // and contacts are linked in the same way.
            m.mediaMessage = id;
            db->add(media);
            break;
          }
          case 2: {
            m.msgType = "location";
            LocationMessage l;
            l.messageID = id;
            // The small step gives each location its own latitude while staying in range: i = 2
            // gives 48.100002 and i = 99,992 gives 48.199992.
            l.latitude = 48.1 + i * 1e-6;
            l.longitude = 11.5;
            m.locationMessage = id;
            db->add(l);
            break;
          }
          case 3: {
            m.msgType = "contact";
            ContactMessage c;
            c.messageID = id;
            c.name = "Contact " + std::to_string(i);
            // Numbers and their active flags are two parallel lists, matched by position when the
            // record is built.
            c.phoneNumber = QorUtils::arrayToData(std::vector<std::string>{"+1555" + std::to_string(i)});
            c.activeStatus = QorUtils::arrayToData(std::vector<std::string>{"1"});
            m.contactMessage = id;
            db->add(c);
            break;
          }
          default:
            // The line feed checks that a record still takes one line of the backup: JSON writes
            // it as an escape, so splitting the file at line feeds does not cut the text in two.
            m.textContent = "a message \xE4\xB8\xAD\xE6\x96\x87\nof two lines " + std::to_string(i);
        }
        db->add(m);
        // Every message has exactly one receipt, so the receipts table has as many rows as the
        // messages table.
        Receipt r;
        r.receiptId = "r" + std::to_string(i);
        r.messageId = id;
        r.userJid = chat;
        r.acknowledgeTime = 1.7e12 + i;
        r.receivedTime = 1.7e12 + i + 1;
        db->add(r);
      }
      for (int j = 0; j < kRecentChats; ++j) {
        Recent r;
        r.jid = userJid(j);
        r.contact = userJid(j);
        // The last 1,000 messages cover each chat once. For j = 7 this is 99,007, and 99,007 %
        // 1,000 is 7, so the message does belong to chat u7.
        const int last = kMessages - kRecentChats + j;
        r.lastMessage = "m" + std::to_string(last);
        r.time = 1.7e12 + last;
        db->add(r);
      }
    });
  }

  void backup() {
    // The clock must be advanced after the start, when the delay is already pending. Advanced
    // earlier, it would not release the delay, and wait() would keep pumping.
    manager->startBackup();
    platform::Clock::advance(std::chrono::milliseconds(800));
    done->wait();
  }
  void restore() {
    // Both benchmark callers empty the store first, so the rows are inserted anew rather than met
    // as existing ones.
    manager->restoreMessages(backupFile);
    done->wait();
  }
};

World& world() {
  // Built on first use and deliberately not deleted, so no teardown of the database or manager
  // runs among the static destructors at exit.
  static World* w = new World();
  return *w;
}

// Runs `run` once per iteration, after `prepare` (not timed) when given, and reports the largest
// peak resident-size growth of a run.
void measured(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& run) {
  // A maximum rather than a sum or an average, so one run with a high peak is not hidden by the
  // others.
  long peak = 0;
  for (auto _ : state) {
    // An empty function tests false, which is how the backup benchmarks skip this step. Preparing
    // happens before the growth object exists, so its allocations are not charged to the run.
    if (prepare) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    qorbench::PeakRssGrowth rss;
    run();
    peak = std::max(peak, rss.kib());
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

// ---- backup ----

void BM_Backup(benchmark::State& state) {
  // Fetched outside the timed part, because the first call fills the database and makes a backup.
  auto& w = world();
  measured(state, {}, [&] { w.backup(); });
}

// The same records: every table read by one query into memory, the records built and encoded,
// the lines written through one buffered stream.
void BM_Backup_Baseline_QueryPerTableEncodeStream(benchmark::State& state) {
  auto& w = world();
  auto& db = *w.db;
  // Placed beside the real backup so that both are written to the same file system, and under
  // another name so that the restore's input is left alone.
  const fs::path out = w.backupFile.parent_path() / "baseline.txt";
  measured(state, {}, [&] {
    std::unordered_map<std::string, MediaMessage> media;
    // Passing std::move(r) does not empty the row yet: the map's pair builds its key first and
    // then moves the row in, so reading messageID in the same call is sound.
    for (auto& r : db.objects<MediaMessage>()) media.emplace(*r.messageID, std::move(r));
    std::unordered_map<std::string, LocationMessage> locations;
    for (auto& r : db.objects<LocationMessage>()) locations.emplace(*r.messageID, std::move(r));
    std::unordered_map<std::string, ContactMessage> contacts;
    for (auto& r : db.objects<ContactMessage>()) contacts.emplace(*r.messageID, std::move(r));
    std::unordered_map<std::string, Receipt> receipts;
    for (auto& r : db.objects<Receipt>()) receipts.emplace(r.messageId, std::move(r));
    // Loading whole tables replaces a lookup per message by a map search, at the price of holding
    // the entire store in memory. That cost shows in peak_rss_kib.
    const auto messages = db.objects<Message>();
    const auto recents = db.objects<Recent>();

    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::int64_t total = static_cast<std::int64_t>(messages.size() + recents.size());
    const std::int64_t messageCount = static_cast<std::int64_t>(messages.size());
    // The total is 101,000 here, and subtracting the messages leaves the 1,000 recent chats for
    // the count line.
    file << BackupFile::header(BackupFile::countLine(messageCount, total - messageCount));
    // Runs on through both loops without a reset, since recordLines is given the position among
    // all records: messages take 0 to 99,999 and recent chats 100,000 to 100,999.
    std::int64_t i = 0;
    for (const auto& m : messages) {
      const std::string& id = *m.messageID;
      BackupMessage b(id, *m.chatUserJid, m.msgType, m.replyForMessageID, m.type, DatabaseUtils::doubleText(m.messageTime),
                      m.isCarbon, m.senderJid == kMe, m.isFavorite, m.isRecalled, m.isDeleted, TextModel(m.textContent),
                      m.senderJid, m.msgStatus, "");
      // Plain texts are found in none of the three payload maps, so their record carries no
      // contact, location or media model.
      if (auto c = contacts.find(id); c != contacts.end()) {
        ContactChat chat(c->second.name.value_or(""));
        const auto phones = DatabaseUtils::stringList(c->second.phoneNumber).value_or(std::vector<std::string>{});
        const auto active = DatabaseUtils::stringList(c->second.activeStatus).value_or(std::vector<std::string>{});
        // A number without a flag at its position gets an empty string, so a shorter second list
        // is not read past its end.
        for (std::size_t p = 0; p < phones.size(); ++p) chat.numbers->emplace_back(phones[p], p < active.size() ? active[p] : "");
        b.contactModel = std::move(chat);
      }
      if (auto l = locations.find(id); l != locations.end()) b.locationModel = LocationChat(l->second.latitude, l->second.longitude);
      if (auto md = media.find(id); md != media.end()) {
        MediaChat chat(md->second.fileName);
        chat.duration = md->second.duration;
        chat.fileSize = md->second.fileSize;
        // Taken from the message, not from the media row, so it is "image" or "file" for the rows
        // made by fill().
        chat.fileType = m.msgType;
        chat.fileUrl = md->second.fileURL;
        chat.localFileName = md->second.localFileURL;
        chat.thumbImage = md->second.thumbImage;
        chat.fileKey = md->second.fileKey;
        chat.mediaCaptionText = md->second.caption;
        b.mediaModel = std::move(chat);
      }
      if (auto r = receipts.find(id); r != receipts.end()) {
        MessageStatusList s(r->second.receiptId, r->second.userJid);
        s.acknowledgedTime = DatabaseUtils::receiptTimeText(r->second.acknowledgeTime);
        s.receivedTime = DatabaseUtils::receiptTimeText(r->second.receivedTime);
        s.seenTime = DatabaseUtils::receiptTimeText(r->second.seenTime);
        s.broadcastMessageId = r->second.broadcastMessageID;
        // The record holds a list, but with one receipt per message it has a single entry.
        b.messageStatusList = std::vector<MessageStatusList>{std::move(s)};
      }
      const auto json = encodeJson(BackupMessageModel(std::move(b)));
      file << BackupFile::recordLines(i++, messageCount, total, *json);
    }
    for (const auto& r : recents) {
      BackupRecentChat chat(*r.jid, r.lastMessage.value_or(""), DatabaseUtils::doubleText(r.time), r.isArchive, false,
                            r.isPinned);
      file << BackupFile::recordLines(i++, messageCount, total, *encodeJson(BackupRecentModel(std::move(chat))));
    }
    // Writes out what is still buffered, so the last records count towards the measured time.
    file.close();
  });
}

// ---- restore ----

void BM_Restore(benchmark::State& state) {
  auto& w = world();
  // Emptying the store is the untimed preparation; the timed part covers reading, decoding and
  // inserting.
  measured(state, [&] { w.manager->removeAllMessages(); }, [&] { w.restore(); });
}

// The same lines read with std::getline, decoded, and their rows inserted 500 records per
// transaction (no checks for rows already stored).
void BM_Restore_Baseline_GetlineDecodeInsert500(benchmark::State& state) {
  auto& w = world();
  auto& db = *w.db;
  measured(state, [&] { w.manager->removeAllMessages(); }, [&] {
    std::ifstream in(w.backupFile, std::ios::binary);
    std::string line;
    bool recents = false;
    bool more = true;
    // This number depends on what BackupFile writes ahead of the first record. Were it too small,
    // a header line would reach decodeJson as if it were a message.
    for (int n = 0; n < 4; ++n) std::getline(in, line);  // the header and "message-"
    while (more) {
      db.writeData([&] {
        // There is no increment in the loop header because marker lines are read here too and must
        // not use up places in the batch.
        for (int k = 0; k < kRestoreBatch;) {
          // Returning ends this transaction, and the cleared flag ends the outer loop. After 202
          // full batches the 203rd meets the closing marker at once and inserts nothing.
          if (!std::getline(in, line) || line == "recent!") {
            more = false;
            return;
          }
          if (line == "message!") continue;
          // From this marker on, lines are decoded as recent chats. The flag lives outside the
          // transaction, so it holds for the following batches.
          if (line == "recent-") {
            recents = true;
            continue;
          }
          ++k;
          if (!recents) {
            auto record = decodeJson<BackupMessageModel>(line);
            auto rows = DatabaseUtils::getMessage(record->message);
            // Payload rows go in before the message that refers to them, as in fill(). A text
            // message has none of the three.
            if (rows.contactMessage) db.add(*rows.contactMessage);
            if (rows.mediaMessage) db.add(*rows.mediaMessage);
            if (rows.locationMessage) db.add(*rows.locationMessage);
            db.add(rows.message);
            db.add(rows.receipt);
          } else {
            auto record = decodeJson<BackupRecentModel>(line);
            const auto& chat = record->recentMessages;
            Recent r;
            r.jid = chat.jid;
            r.contact = chat.jid;
            r.lastMessage = chat.messageId;
            // The file keeps times as text, so they are turned back into numbers for the row.
            r.time = DatabaseUtils::readTimeText(chat.messageTime);
            db.add(r);
          }
        }
      });
    }
  });
  // Leave the store as the backup left it for the benchmarks after this one.
  w.manager->removeAllMessages();
  // Refills from the first backup's file, so a later backup finds the messages and recent chats in
  // place again.
  w.restore();
}

// ---- the reader over a 10 MiB line ----

const fs::path& longLineFile() {
  // The lambda runs on the first call, and its result is kept for both long-line benchmarks. They
  // fetch the path before their loops, so writing the file is not timed.
  static const fs::path path = [] {
    const fs::path p = world().backupFile.parent_path() / "long-line.txt";
    std::ofstream out(p, std::ios::binary);
    out << "QuorvaneSDK\nbackup_version-1.0\n";
    std::string line(10 * 1024 * 1024, 'a');
    // Varies the content without adding a line feed, so the 10 MiB stay one line.
    for (std::size_t i = 0; i < line.size(); i += 97) line[i] = 'z';
    out << line << "\nrecent!\n";
    return p;
  }();
  return path;
}

void BM_Reader_LongLine(benchmark::State& state) {
  const auto& path = longLineFile();
  for (auto _ : state) {
    // Opened anew per iteration because the previous reader has reached the end of the file;
    // opening is therefore part of the time.
    auto reader = FileStreamReader::make(path.string(), "\n", TextEncoding::utf8, 4096);
    std::size_t bytes = 0;
    while (auto line = reader->nextLine()) bytes += line->size();
    // Keeps the sum in use, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Reader_LongLine_Baseline_Getline(benchmark::State& state) {
  const auto& path = longLineFile();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::size_t bytes = 0;
    for (std::string line; std::getline(in, line);) bytes += line.size();
    benchmark::DoNotOptimize(bytes);
  }
}

// ---- the reader's peak memory against the line's size ----

// A file of one line of `mib` MiB between two short lines (made once per size).
fs::path sizedLineFile(int mib) {
  const fs::path p = world().backupFile.parent_path() / ("line-" + std::to_string(mib) + "MiB.txt");
  // A file is reused by its name alone. After changing the content below, old files must be
  // removed or the change has no effect.
  if (!fs::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    std::string line(static_cast<std::size_t>(mib) * 1024 * 1024, 'a');
    for (std::size_t i = 0; i < line.size(); i += 97) line[i] = 'z';
    out << "QuorvaneSDK\n" << line << "\nrecent!\n";
  }
  return p;
}

// The reader's peak resident-size growth while it reads a line of range(0) MiB (counters
// line_kib and peak_rss_kib); with range(1) = 1 the limit is half the line, so the line is
// refused and read past.
void BM_Reader_PeakByLineSize(benchmark::State& state) {
  const std::size_t lineBytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  // The file is made before the loop, and the string used to write it is freed by then, ahead of
  // the growth measurement.
  const auto path = sizedLineFile(static_cast<int>(state.range(0)));
  long peak = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth growth;
    auto reader = FileStreamReader::make(path.string(), "\n", TextEncoding::utf8, 4096);
    // For a 16 MiB line the limit is 8,388,608 bytes. It must be set before the first nextLine().
    if (state.range(1)) reader->setMaxLineLength(lineBytes / 2);
    std::size_t bytes = 0;
    // A fixed count instead of reading until nothing comes back: a refused line gives no value
    // either, and such a loop would stop there with the last line unread. The file has three
    // lines, so the fourth call meets the end.
    for (int i = 0; i < 4; ++i) {
      auto line = reader->nextLine();
      if (line) bytes += line->size();
    }
    benchmark::DoNotOptimize(bytes);
    peak = std::max(peak, growth.kib());
  }
  // In KiB like the peak, so the two counters can be divided: a 16 MiB line shows as 16,384.
  state.counters["line_kib"] = static_cast<double>(lineBytes / 1024);
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

// The same lines read with std::getline: its string grows to the line and no further.
void BM_Reader_PeakByLineSize_Baseline_Getline(benchmark::State& state) {
  const auto path = sizedLineFile(static_cast<int>(state.range(0)));
  long peak = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth growth;
    // The stream and the string are created after the growth object, so their memory counts
    // towards the peak.
    std::ifstream in(path, std::ios::binary);
    std::size_t bytes = 0;
    for (std::string line; std::getline(in, line);) bytes += line.size();
    benchmark::DoNotOptimize(bytes);
    peak = std::max(peak, growth.kib());
  }
  state.counters["line_kib"] = static_cast<double>(state.range(0) * 1024);
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

}  // namespace

// The product makes six cases, each size once read and once refused. A single iteration per
// repetition gives three separate peaks instead of one maximum.
BENCHMARK(BM_Reader_PeakByLineSize)
    ->ArgsProduct({{1, 16, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// The second argument is not read by the baseline; it keeps the case names in the form of the
// reader's, such as 16/0.
BENCHMARK(BM_Reader_PeakByLineSize_Baseline_Getline)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({100, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// One iteration is a complete backup, so the count is fixed and the spread comes from three
// repetitions. Wall time includes the periods in which wait() is merely pumping the queue.
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Backup_Baseline_QueryPerTableEncodeStream)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
// Uses the same settings as the real restore, so the two rows can be compared directly.
BENCHMARK(BM_Restore_Baseline_GetlineDecodeInsert500)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
// No iteration count is fixed here, so the library repeats the read until the timing is stable
// enough for its minimum time.
BENCHMARK(BM_Reader_LongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reader_LongLine_Baseline_Getline)->Unit(benchmark::kMillisecond);
