/*
 * Holds process-wide texts and one flag that can change at run time, and converts
 * NotificationSoundKeys to and from raw texts. Each text sits in a mutex-guarded holder created at
 * first use; generated getter and setter pairs copy it out or replace it. QorDefaults takes
 * several of these texts as setting keys and fixes each key at that setting's first access, so a
 * setter has to run earlier to change the key.
 */
#include "quorvane/qor_constants.h"

#include <atomic>
#include <mutex>
#include <string>

namespace quorvane {

std::string toRaw(NotificationSoundKeys key) {
  switch (key) {
    case NotificationSoundKeys::name: return "name";
    case NotificationSoundKeys::file: return "file";
    case NotificationSoundKeys::extension: return "extension";
  }
  // Reached when key matches none of the cases above, such as an unlisted integer cast to the enum
  // type.
  return {};
}

template <>
std::optional<NotificationSoundKeys> fromRaw<NotificationSoundKeys>(std::string_view raw) {
  // Matching is exact, so "Name" gives nothing. The default map of selectedNotificationSoundName
  // uses the same texts as its keys, so that map, toRaw and this function have to agree.
  if (raw == "name") return NotificationSoundKeys::name;
  if (raw == "file") return NotificationSoundKeys::file;
  if (raw == "extension") return NotificationSoundKeys::extension;
  return std::nullopt;
}

namespace QorConstants {
namespace {

// A process-wide text read from any thread; reads copy it out under the lock.
class GuardedText {
 public:
  explicit GuardedText(const char* initial) : value_(initial) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Taking the text by value puts a caller's copy before the lock, which then covers just a move.
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;  // guarded by mutex_
};

// Function-local statics: safe to use from other translation units' static initialisers. Never
// destroyed: queue work still running while the process exits reads them.
#define QOR_GUARDED_TEXT(getter, initial) \
  GuardedText& getter##Storage() {                \
    static auto* text = new GuardedText(initial); \
    return *text;                                 \
  }
QOR_GUARDED_TEXT(suiteName, "")
QOR_GUARDED_TEXT(dbPathExtension, "QorDatabase/quorvane.sqlite")
QOR_GUARDED_TEXT(userDefaultsIV, "7be3a94d01f8c62e")
QOR_GUARDED_TEXT(isContactPermissionDenied, "isContactPermissionDenied")
QOR_GUARDED_TEXT(isContactPermissionChanged, "isContactPermissionChanged")
QOR_GUARDED_TEXT(isFriendsListSyncPending, "isFriendsListSyncPending")
QOR_GUARDED_TEXT(appName, "appName")
QOR_GUARDED_TEXT(callMediaServer, "callMediaServer")
QOR_GUARDED_TEXT(callIceServers, "callIceServers")
QOR_GUARDED_TEXT(isBackupCompleted, "isBackupCompleted")
QOR_GUARDED_TEXT(isBackupInProgress, "isBackupInProgress")
#undef QOR_GUARDED_TEXT

std::atomic<bool> localNotificationEnabled{true};

}  // namespace

// Pasting getter##Storage ties each pair to a holder defined above; a name listed here without one
// does not compile. A get followed by a set takes the lock twice, so another thread can write in
// between.
#define QOR_ACCESSORS(getter, setter)                                      \
  std::string getter() { return getter##Storage().get(); }                 \
  void setter(std::string value) { getter##Storage().set(std::move(value)); }
QOR_ACCESSORS(suiteName, setSuiteName)
QOR_ACCESSORS(dbPathExtension, setDbPathExtension)
QOR_ACCESSORS(userDefaultsIV, setUserDefaultsIV)
QOR_ACCESSORS(isContactPermissionDenied, setIsContactPermissionDenied)
QOR_ACCESSORS(isContactPermissionChanged, setIsContactPermissionChanged)
QOR_ACCESSORS(isFriendsListSyncPending, setIsFriendsListSyncPending)
QOR_ACCESSORS(appName, setAppName)
QOR_ACCESSORS(callMediaServer, setCallMediaServer)
QOR_ACCESSORS(callIceServers, setCallIceServers)
QOR_ACCESSORS(isBackupCompleted, setIsBackupCompleted)
QOR_ACCESSORS(isBackupInProgress, setIsBackupInProgress)
#undef QOR_ACCESSORS

bool isLoaclNotificationEnabled() { return localNotificationEnabled.load(); }
void setIsLoaclNotificationEnabled(bool enabled) { localNotificationEnabled.store(enabled); }

}  // namespace QorConstants
}  // namespace quorvane
