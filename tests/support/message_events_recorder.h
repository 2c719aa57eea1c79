// A host's MessageEventsDelegate that records every event as one line ("translated <id> <jid>
// <translated text>", ...), with the thread it came on; safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "quorvane/chat_delegates.h"

namespace qortest {

// Each callback flattens its arguments into one space-separated line and passes it to add(), which
// appends it to events_ together with whether the calling thread is the main one. Lines therefore
// stand in the order in which add() got the lock, across all threads. Tests read copies, through
// events() when the thread matters and through lines() when the text is enough. Nothing empties
// the list, so a test that needs a fresh one makes a new recorder.
class MessageEventsRecorder : public quorvane::MessageEventsDelegate {
 public:
  struct Event {
    std::string line;
    bool onMain = false;
  };

  void onMessageReceived(const quorvane::ChatMessage& m, const std::string& chatJid) override {
    add("received " + m.messageId + " " + chatJid);
  }
  void onMessageStatusUpdated(const std::string& id, const std::string& chatJid, quorvane::MessageStatus s) override {
    add("status " + id + " " + chatJid + " " + std::to_string(quorvane::toRaw(s)));
  }
  void onMediaStatusUpdated(const quorvane::ChatMessage& m) override { add("media " + m.messageId); }
  // The error goes last although it is the first argument: it may contain spaces, and this way the
  // id and code keep fixed positions in the line.
  void onMediaStatusFailed(const std::string& error, const std::string& id, std::int64_t code) override {
    add("mediaFailed " + id + " " + std::to_string(code) + " " + error);
  }
  // The progress value is left out, so repeated reports for one message give identical lines that
  // can be counted but not told apart.
  void onMediaProgressChanged(const quorvane::ChatMessage& m, float) override { add("progress " + m.messageId); }
  void onMessagesClearedOrDeleted(const std::vector<std::string>& ids) override { add("clearedOrDeleted " + join(ids)); }
  void onMessagesDeletedforEveryone(const std::vector<std::string>& ids) override {
    add("deletedForEveryone " + join(ids));
  }
  void showOrUpdateOrCancelNotification() override { add("notification"); }
  void onMessagesCleared(const std::string& toJid, const std::string& deleteType) override {
    add("cleared " + toJid + " " + deleteType);
  }
  // The flags print as 1 or 0: marking "m1" as a favourite with `all` false gives "favourite m1 1
  // 0".
  void setOrUpdateFavourite(const std::string& id, bool favourite, bool all) override {
    add("favourite " + id + " " + std::to_string(favourite) + " " + std::to_string(all));
  }
  void onMessageTranslated(const quorvane::ChatMessage& m, const std::string& jid) override {
    add("translated " + m.messageId + " " + jid + " " + m.translatedMessageTextContent);
  }
  void clearAllConversationForSyncedDevice() override { add("clearAllConversation"); }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.line);
    return out;
  }

 private:
  // Ids "a" and "b" become "a,b". An empty list gives an empty string, so the caller's line then
  // ends in the space after its keyword.
  static std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    // The thread check runs here, on the thread that made the callback; asked later by the reader,
    // it would describe the test's thread instead.
    events_.push_back({std::move(line), quorvane::platform::DispatchQueue::isMainThread()});
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace qortest
