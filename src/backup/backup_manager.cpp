#include "quorvane/backup_manager.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "backup/backup_background_queue.h"
#include "backup/backup_file.h"
#include "backup/backup_message_manager.h"
#include "core/atomic_file.h"
#include "core/file_url.h"
#include "core/safe_path.h"
#include "database/store_support.h"
#include "platform/blocked_signal.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/contact_manager.h"
#include "quorvane/copy_replacing_item.h"
#include "quorvane/file_stream_reader.h"
#include "quorvane/json_coding.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane {

namespace fs = std::filesystem;
namespace Err = QorConstants::ErrorMessage;
namespace Ok = QorConstants::SuccessMessage;

struct BackupManager::State {
  mutable std::mutex mutex;
  std::shared_ptr<BackupEventDelegate> backupDelegate;    // guarded by mutex
  std::shared_ptr<RestoreEventDelegate> restoreDelegate;  // guarded by mutex
  std::optional<fs::path> fileUrl;                        // guarded by mutex
  std::optional<fs::path> localFileUrl;                   // guarded by mutex
  const std::optional<fs::path> documentDirectoryUrl = QorUtils::getGroupContainerIDPath();
  std::atomic<bool> isCancelBackup{false};
  BackupMessageManager& backupMessageManager = BackupMessageManager::shared();

  std::shared_ptr<BackupEventDelegate> backup() const {
    std::lock_guard lock(mutex);
    return backupDelegate;
  }
  std::shared_ptr<RestoreEventDelegate> restore() const {
    std::lock_guard lock(mutex);
    return restoreDelegate;
  }
};

namespace {

using State = BackupManager::State;

constexpr auto kBackupDelay = std::chrono::milliseconds(800);
constexpr auto kInvalidFileDelay = std::chrono::milliseconds(500);
// Bytes gathered before they go to the file.
constexpr std::size_t kWriteBuffer = 64 * 1024;
// The longest record line a restore reads (docs/backup.md). A record holds one stored message: a
// received one came in one stanza of at most 1 MiB, parts included, and written as JSON a byte
// takes at most six ("\u001f" for a control character): 6 MiB; what the user typed is far less.
// The rest is room. A longer line is a broken record, read past without being held.
constexpr std::size_t kRestoreLineLimit = 16 * 1024 * 1024;

void log(const std::string& line) { QorLog::DLog("#backup", line); }

std::string percentText(double percentage) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", percentage);
  return text;
}

// The working copy of the current user in the prepared "Backup" folder.
std::optional<fs::path> workingCopy(const State& state) {
  if (!state.documentDirectoryUrl) return std::nullopt;
  const auto folder = BackupFile::preparedFolder(*state.documentDirectoryUrl, BackupFile::kWorkingFolder);
  if (!folder) return std::nullopt;
  return BackupFile::filePath(*folder, QorDefaults::myXmppUsername());
}

// On "backupBackgroundQueue", where no backup writes meanwhile: the temporary files a backup
// killed while writing left behind (a plain-text copy of the history), in both folders.
void removeStaleTemporaries(const State& state) {
  int removed = 0;
  if (state.documentDirectoryUrl) {
    removed += BackupFile::removeStaleTemporaries(*state.documentDirectoryUrl / BackupFile::kWorkingFolder);
  }
  removed += BackupFile::removeStaleTemporaries(platform::Locations::documentsDirectory() / BackupFile::kLocalFolder);
  if (removed > 0) log("removed " + std::to_string(removed) + " temporary files of an unfinished backup");
}

void tellBackupFailed(const std::shared_ptr<State>& state, const std::string& text) {
  if (auto d = state->backup()) d->backupDidFailed(text);
}

// One backup, on "backupBackgroundQueue": the walk's reports become the temporary file, which
// replaces the working copy after the last record. Each run has its own counters.
class BackupRun {
 public:
  BackupRun(std::shared_ptr<State> state, fs::path fileUrl) : state_(std::move(state)), fileUrl_(std::move(fileUrl)) {}

  void handle(bool isSuccess, const ResultDict& data) {
    if (ended_) return;
    if (!isSuccess) {
      end();
      tellBackupFailed(state_, Err::noMessageAvailable);
      return;
    }
    if (state_->isCancelBackup.load()) {
      end();
      return;
    }
    if (!marked_) {
      marked_ = true;
      QorDefaults::setIsBackupInProgress(true);
    }
    const auto message = data.message();
    if (!message) return;
    if (*message == Ok::backup_count_success) {
      if (const auto* line = data.data<std::string>()) start(*line);
    } else if (*message == Ok::backup_message_success) {
      if (const auto* record = data.data<BackupMessageModel>()) append(encodeJson(*record));
    } else if (*message == Ok::backup_recent_success) {
      if (const auto* record = data.data<BackupRecentModel>()) append(encodeJson(*record));
    }
  }

  // After the walk: a run that neither completed nor failed keeps the previous file.
  void walkEnded() {
    if (ended_) return;
    log("the backup walk ended before its last record; the previous file is kept");
    end();
  }

 private:
  void start(const std::string& countLine) {
    writer_.emplace(fileUrl_);
    const auto counts = BackupFile::parseCountLine(countLine);
    messageCount_ = counts.messageCount;
    totalCount_ = counts.total();
    progressCount_ = 0;
    if (!writer_->ok() || !writer_->write(BackupFile::header(countLine))) fail();
  }

  void append(const std::optional<std::string>& json) {
    if (!writer_) return;  // no count report came first
    if (!json) {
      // A record JSON cannot express (a coordinate that is not finite): left out, but counted,
      // so the run still completes; its markers are written all the same.
      log(Err::fileWriteError);
    }
    buffer_ += BackupFile::recordLines(progressCount_, messageCount_, totalCount_,
                                       json ? std::optional<std::string_view>(*json) : std::nullopt);
    ++progressCount_;
    if (progressCount_ == totalCount_) {
      complete();
      return;
    }
    if (buffer_.size() >= kWriteBuffer && !flush()) return;
    reportProgress();
  }

  bool flush() {
    if (buffer_.empty()) return true;
    if (!writer_->write(buffer_)) {
      fail();
      return false;
    }
    buffer_.clear();
    return true;
  }

  void reportProgress() {
    std::string text = percentText(BackupManager::calculatePercentage(progressCount_, totalCount_));
    if (text == lastPercent_) return;
    lastPercent_ = text;
    executeOnMainThread([state = state_, text = std::move(text)] {
      if (auto d = state->backup()) d->backupProgressDidReceive(text, "");
    });
  }

  void complete() {
    if (!flush()) return;
    if (!writer_->commit()) {
      fail();
      return;
    }
    ended_ = true;
    writer_.reset();
    QorDefaults::setIsBackupInProgress(false);
    reportProgress();
    // The local copy, made here rather than on the main queue: it copies the whole file.
    std::optional<fs::path> local;
    if (auto folder = BackupFile::preparedFolder(platform::Locations::documentsDirectory(), BackupFile::kLocalFolder)) {
      local = BackupFile::filePath(*folder, QorDefaults::myXmppUsername());
    }
    {
      std::lock_guard lock(state_->mutex);
      if (local) state_->localFileUrl = local;
      local = state_->localFileUrl;
    }
    if (local) copyReplacingItem(fileUrl_, *local);
    std::error_code ec;
    std::string url = fileUrlText(fs::absolute(fileUrl_, ec));
    executeOnMainThread([state = state_, url = std::move(url)] {
      if (auto d = state->backup()) d->backupDidFinish(url);
    });
  }

  // Told on the main queue, after the progress reports already sent.
  void fail() {
    log(Err::fileWriteError);
    end();
    executeOnMainThread([state = state_] { tellBackupFailed(state, Err::fileWriteError); });
  }

  // The run is over without completing: its temporary file goes, the previous file stays.
  void end() {
    ended_ = true;
    writer_.reset();
    buffer_.clear();
    if (marked_) QorDefaults::setIsBackupInProgress(false);
  }

  std::shared_ptr<State> state_;
  fs::path fileUrl_;
  std::optional<AtomicFileWriter> writer_;
  std::string buffer_;
  std::int64_t progressCount_ = 0;
  std::int64_t totalCount_ = 0;
  std::int64_t messageCount_ = 0;
  std::string lastPercent_;
  bool marked_ = false;
  bool ended_ = false;
};

// One restore, on "backupBackgroundQueue". All or nothing: every record goes into one write
// transaction, committed only when the file was read to its end marker with every record taken;
// anything else rolls the whole file back and the store is as it was.
class RestoreRun {
 public:
  RestoreRun(std::shared_ptr<State> state, FileStreamReader reader) : state_(std::move(state)), reader_(std::move(reader)) {}

  void run() {
    auto db = stores::openInstance();
    if (!db) {
      log(Err::databaseError);
      outcome_ = Outcome::broken;
    } else {
      try {
        db->safeWrite([&] {
          while (outcome_ == Outcome::reading) readLine();
          if (outcome_ != Outcome::finished) throw RolledBack{};
        });
      } catch (const RolledBack&) {
      } catch (const std::exception& e) {
        log(std::string("the restored records could not be stored: ") + e.what());
        outcome_ = Outcome::broken;
      }
    }
    reader_.close();
    switch (outcome_) {
      case Outcome::finished:
        executeOnMainThread([state = state_] {
          ContactManager::fetchProfilesNeedingSync();
          if (auto d = state->restore()) d->restoreDidFinish();
        });
        break;
      case Outcome::foreign:
        if (auto d = state_->restore()) d->restoreDidFailed(Err::invalidFileError);
        break;
      case Outcome::reading:
      case Outcome::broken:
        executeOnMainThread([state = state_] {
          if (auto d = state->restore()) d->restoreDidFailed(Err::restoreFailed);
        });
        break;
    }
  }

 private:
  enum class Outcome { reading, finished, foreign, broken };
  struct RolledBack {};

  void readLine() {
    auto line = reader_.nextLine();
    if (!line) {
      broken(reader_.lastLineRefused() ? "a line that is not UTF-8 or is too long" : "the file ends before its end marker");
      return;
    }
    const std::int64_t n = index_++;
    if (n == 0 && *line != QorConstants::backupId) {
      outcome_ = Outcome::foreign;
      return;
    }
    // Markers are whole lines, recognised before anything is decoded.
    if (*line == QorConstants::messageStart) {
      inMessages_ = true;
      inRecents_ = false;
    } else if (*line == QorConstants::messageEnd) {
      inMessages_ = false;
    } else if (*line == QorConstants::recentStart) {
      inMessages_ = false;
      inRecents_ = true;
    } else if (*line == QorConstants::recentEnd) {
      outcome_ = Outcome::finished;
    } else if (n == 2) {
      const auto counts = BackupFile::parseCountLine(*line);
      totalCount_ = counts.total();
    } else if (inMessages_ || inRecents_) {
      restore(*line);
    }
  }

  void restore(const std::string& line) {
    JsonDecodeError error;
    bool taken;
    if (inMessages_) {
      auto record = decodeJson<BackupMessageModel>(line, &error);
      if (!record) return broken(error.description());
      taken = state_->backupMessageManager.restoreBackupRecord(record, std::nullopt);
    } else {
      auto record = decodeJson<BackupRecentModel>(line, &error);
      if (!record) return broken(error.description());
      taken = state_->backupMessageManager.restoreBackupRecord(std::nullopt, record);
    }
    if (!taken) return broken("a record the store cannot hold");
    // Progress counts the records read; the rows appear when the whole file has been read.
    ++progressCount_;
    const double fraction = BackupManager::calculateProgress(progressCount_, totalCount_);
    std::string text = percentText(BackupManager::calculatePercentage(progressCount_, totalCount_));
    if (text != lastPercent_) {
      lastPercent_ = text;
      executeOnMainThread([state = state_, fraction, text = std::move(text)] {
        if (auto d = state->restore()) d->restoreProgressDidReceive(fraction, text, "");
      });
    }
  }

  void broken(const std::string& why) {
    qorPrint("#backup restore: " + why);
    outcome_ = Outcome::broken;
  }

  std::shared_ptr<State> state_;
  FileStreamReader reader_;
  Outcome outcome_ = Outcome::reading;
  std::int64_t index_ = 0;
  std::int64_t progressCount_ = 0;
  std::int64_t totalCount_ = 0;
  std::string lastPercent_;
  bool inMessages_ = false;
  bool inRecents_ = false;
};

void initiateBackup(const std::shared_ptr<State>& state) {
  std::optional<fs::path> fileUrl;
  bool refusedName = false;
  if (state->documentDirectoryUrl) {
    if (BackupFile::preparedFolder(*state->documentDirectoryUrl, BackupFile::kWorkingFolder)) {
      fileUrl = workingCopy(*state);
      refusedName = !fileUrl;
    }
  }
  {
    std::lock_guard lock(state->mutex);
    if (fileUrl || !state->documentDirectoryUrl) state->fileUrl = fileUrl;
    fileUrl = state->fileUrl;
  }
  if (!NetStatus::shared().isConnected()) {
    tellBackupFailed(state, Err::noInternetAvailableBackup);
    return;
  }
  if (refusedName) {
    tellBackupFailed(state, Err::invalidFileError);
    return;
  }
  if (!fileUrl) {
    log("no folder for the backup file; the backup does nothing");
    return;
  }
  backupBackgroundQueue().async([state, file = *fileUrl] {
    // A file size limit reached fails the run ("Unable to write data to file") instead of ending
    // the host.
    platform::BlockedSignal noFileSizeSignal(SIGXFSZ);
    removeStaleTemporaries(*state);
    BackupRun run(state, file);
    state->backupMessageManager.getBackupMessages(
        [&run](bool ok, std::optional<QorError>, const ResultDict& data) { run.handle(ok, data); });
    run.walkEnded();
  });
}

}  // namespace

BackupManager& BackupManager::shared() {
  static auto* manager = new BackupManager();  // lives for the process
  return *manager;
}

BackupManager::BackupManager() : state_(std::make_shared<State>()) {}

BackupManager::~BackupManager() = default;

std::shared_ptr<BackupEventDelegate> BackupManager::backupDelegate() const { return state_->backup(); }

void BackupManager::setBackupDelegate(std::shared_ptr<BackupEventDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->backupDelegate = std::move(delegate);
}

std::shared_ptr<RestoreEventDelegate> BackupManager::restoreDelegate() const { return state_->restore(); }

void BackupManager::setRestoreDelegate(std::shared_ptr<RestoreEventDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->restoreDelegate = std::move(delegate);
}

void BackupManager::startBackup() {
  state_->isCancelBackup.store(false);
  platform::DispatchQueue::main().asyncAfter(kBackupDelay, [state = state_] { initiateBackup(state); });
}

void BackupManager::removeAllMessages() {
  state_->backupMessageManager.deleteAllMessages();
  // After any backup already queued, which must not lose its own temporary file.
  backupBackgroundQueue().async([state = state_] { removeStaleTemporaries(*state); });
}

void BackupManager::restoreMessages(const std::filesystem::path& url) {
  std::error_code ec;
  if (!fs::exists(url, ec)) {
    if (auto d = state_->restore()) d->restoreDidFailed(Err::fileNotAvailable);
    return;
  }
  const std::string user = QorDefaults::myXmppUsername();
  const std::string name = url.filename().string();
  if (name != BackupFile::fileName(user) || !BackupFile::filePath(url.parent_path(), user)) {
    platform::DispatchQueue::main().asyncAfter(kInvalidFileDelay, [state = state_] {
      if (auto d = state->restore()) d->restoreDidFailed(Err::invalidFileError);
    });
    return;
  }
  backupBackgroundQueue().async([state = state_, path = url.string()] {
    platform::BlockedSignal noFileSizeSignal(SIGXFSZ);  // the store's writes, as the backup's
    auto reader = FileStreamReader::make(path, "\n", TextEncoding::utf8, 4096);
    if (!reader) {
      log("the backup file cannot be opened for reading");
      return;
    }
    reader->setMaxLineLength(kRestoreLineLimit);
    RestoreRun(state, std::move(*reader)).run();
  });
}

void BackupManager::cancelBackup() { state_->isCancelBackup.store(true); }

double BackupManager::calculatePercentage(std::int64_t value, std::int64_t percentageVal) {
  const double result = static_cast<double>(value) / static_cast<double>(percentageVal) * 100.0;
  return std::isnan(result) ? 100.0 : result;
}

double BackupManager::calculateProgress(std::int64_t value, std::int64_t percentageVal) {
  return static_cast<double>(value) / static_cast<double>(percentageVal);
}

std::optional<std::filesystem::path> BackupManager::getBackupFilePath() { return workingCopy(*state_); }

bool BackupManager::checkIfMessageAvailable() { return state_->backupMessageManager.isMessageAvailable(); }

}  // namespace quorvane
