// What a host program calls so that the library fits into it: where the library keeps its files,
// how its main queue runs, and the application's state.
//
// Call setDeviceRoot (and setMainLoopMode, when the host pumps the main queue itself) before any
// other call into the library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/audio_session.h"
#include "quorvane/call_ui.h"
#include "quorvane/local_notification.h"

namespace quorvane {

class AddressBook;
class QorCallScreen;
class QorDeliveredNotifications;
class QorPermissionProvider;

// The application's state as the host reports it.
//   active      in the foreground and receiving events
//   inactive    in the foreground but not receiving events (a system sheet, a call overlay)
//   background  not visible
enum class QorApplicationState { active, inactive, background };

// How the library's main queue runs.
//   ownThread   on a thread of the library, started on first use (the default)
//   hostPumped  on the host's thread, whenever it calls runPending or runFor
enum class QorMainLoopMode { ownThread, hostPumped };

class QorHost {
 public:
  // The folder under which the library keeps everything (settings, database, media, logs). Without
  // one it is $QUORVANE_DEVICE_ROOT, else $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane.
  static void setDeviceRoot(const std::filesystem::path& root);
  static std::filesystem::path deviceRoot();
  // The folder holding the files the host ships (countries.json, ringtones); default
  // <device root>/Resources.
  static void setResourcesDirectory(const std::filesystem::path& dir);
  static std::filesystem::path resourcesDirectory();

  // Pictures and video (QorImage, thumbnails, compression, exports) are handled by a shared object
  // that ships with the library, libquorvane_codec.so.1, opened the first time a picture or video
  // is handled (nothing opens it ahead of need); only then are the image and video libraries it
  // uses loaded.
  // Without a path set here it is looked for by the dynamic loader (LD_LIBRARY_PATH, the program's run path, which
  // the installed package's link flags point at the installed library folder, then the system's
  // library folders), then in the library folder the library was configured to install into, then
  // next to the program. When it cannot be opened, every picture and video operation fails as it
  // does for a file it cannot read, and the reason is logged once.
  // setMediaCodecPath names the file itself (nothing else is then tried; empty goes back to the
  // search). It must come before the first picture or video is handled: false when it is too
  // late.
  static bool setMediaCodecPath(const std::filesystem::path& file);
  // The file set by setMediaCodecPath, empty when none.
  static std::filesystem::path mediaCodecPath();
  // Call media (the peer connections, capture and playback of calls) is done by a second shared
  // object, libquorvane_rtc.so.2 (it alone loads GStreamer), opened at the first call's media; a
  // host that only chats never loads it. It is looked for as the media codec is, and
  // setRtcEnginePath names the file as setMediaCodecPath does (false once it is too late). When
  // it cannot be opened, the reason is logged once and every call fails to set up its media.
  static bool setRtcEnginePath(const std::filesystem::path& file);
  // The file set by setRtcEnginePath, empty when none.
  static std::filesystem::path rtcEnginePath();
  // Phone numbers (parsing, formatting, calling codes: QorUtils' phone functions and the device
  // contact sync) are done by a third shared object, libquorvane_phone.so.1 (it alone loads
  // libphonenumber and the libraries behind it), opened the first time a number is handled; a
  // host start never loads it. It is looked for as the media codec is, and setPhoneNumbersPath
  // names the file as setMediaCodecPath does (false once it is too late). When it cannot be
  // opened, the reason is logged once and every number fails to parse, as one that is no number.
  static bool setPhoneNumbersPath(const std::filesystem::path& file);
  // The file set by setPhoneNumbersPath, empty when none.
  static std::filesystem::path phoneNumbersPath();
  // The Unicode operations on non-ASCII text (user-perceived characters, case, normalisation,
  // character properties) and dates in the device's locale are done by a fourth shared object,
  // libquorvane_text.so.1 (it alone loads ICU), opened the first time a text or a date needs it;
  // a host start and ASCII texts never load it. It is looked for as the media codec is, and
  // setUnicodeLibraryPath names the file as setMediaCodecPath does (false once it is too late).
  // When it cannot be opened, the reason is logged once, non-ASCII text is read code point by
  // code point (only ASCII letters change case) and dates are not formatted (log lines have none).
  static bool setUnicodeLibraryPath(const std::filesystem::path& file);
  // The file set by setUnicodeLibraryPath, empty when none.
  static std::filesystem::path unicodeLibraryPath();

  // Must come before the library first uses its main queue; false when it is too late to change.
  static bool setMainLoopMode(QorMainLoopMode mode);
  static QorMainLoopMode mainLoopMode();
  // hostPumped mode: runs the work queued on the main queue before the call; the calling thread is
  // the library's main thread while it runs. Returns how many blocks ran (0 in ownThread mode).
  static std::size_t runPending();
  // hostPumped mode: waits up to `timeout` for work, then runs what is pending.
  static std::size_t runFor(std::chrono::milliseconds timeout);
  // hostPumped mode: called, from any thread, whenever work is queued on the main queue, so the
  // host can wake its loop and call runPending. Pass nullptr to stop.
  static void setWakeup(std::function<void()> wakeup);

  // The host reports every change of its state; the library reacts (reconnecting when it comes to
  // the foreground, going quiet in the background). The initial state is active.
  static void setApplicationState(QorApplicationState state);
  static QorApplicationState applicationState();

  // The number on the application's icon, shared with the host's second process (its notification
  // extension) through the application-group settings. Any thread. The observer is told of each
  // change made in this process, on the main queue; pass nullptr to stop.
  static std::int64_t applicationBadgeNumber();
  static void setApplicationBadgeNumber(std::int64_t number);
  static void setBadgeNumberObserver(std::function<void(std::int64_t)> observer);

  // The per-install identifier of this device (upper-case UUID text), made once and kept in the
  // device root.
  static std::optional<std::string> identifierForVendor();

  // The operating-system version sent at registration: by default VERSION_ID of /etc/os-release,
  // else the kernel release; a host may set its own (std::nullopt goes back to the default).
  static void setOperatingSystemVersion(std::optional<std::string> version);
  static std::string operatingSystemVersion();

  // The device address book (quorvane/address_book.h), read by the device contact sync and asked
  // for its authorization by the friends list. nullptr removes it (authorization notDetermined).
  static void setAddressBook(std::shared_ptr<AddressBook> book);

  // Posts the local notifications the library builds itself (messages that arrived by push). The
  // presenter is called on the thread that stored the message, with no lock held; a notification
  // whose identifier was posted before replaces the earlier one. Without a presenter (nullptr)
  // such notifications are logged and dropped.
  static void setLocalNotificationPresenter(std::function<void(const QorLocalNotification&)> presenter);

  // ---- the call screen, the delivered notifications and the permissions ----
  // The host's implementations of quorvane/call_screen.h, delivered_notifications.h and
  // permissions.h; nullptr goes back to the library's default (the headless call screen; an empty
  // delivered list; microphone and camera granted). Any thread; set the call screen before the
  // first call or push, since the library keeps using the screen a call was reported on.
  static void setCallScreen(std::shared_ptr<QorCallScreen> screen);
  static void setDeliveredNotifications(std::shared_ptr<QorDeliveredNotifications> notifications);
  static void setPermissionProvider(std::shared_ptr<QorPermissionProvider> provider);

  // ---- call audio (quorvane/audio_session.h, quorvane/audio_manager.h) ----
  // The call audio session the library configures, routes and activates during a call; nullptr
  // goes back to the default, which accepts every call and lists no ports. Any thread.
  static void setAudioSession(std::shared_ptr<QorAudioSession> session);
  // The host reports that the audio route changed (the reason as QorAudioSessionNotification
  // numbers it, none when unknown) or that the call's audio was interrupted (type 1 began, 0
  // ended; options bit 1 when it should resume). Each posts its notification on the calling
  // thread and returns when the library has handled it; call them where the session's events
  // arrive, not while holding a lock the session's own methods take.
  static void postAudioRouteChange(std::optional<std::uint64_t> reason);
  static void postAudioInterruption(std::optional<std::uint64_t> type, std::optional<std::uint64_t> options);

  // The host's windows during a call (quorvane/call_ui.h): the call screen, the permission alerts,
  // the idle timer. nullptr (the default) runs calls headless.
  static void setCallUi(std::shared_ptr<QorCallUi> ui);
};

}  // namespace quorvane
