/*
 * Forwards the host's settings, events and queries to the platform classes that own them; no state
 * is kept here. Getters ask the same owner the setters wrote to, so a read gives what the owner
 * holds now. Functions and shared pointers are moved on, which hands the caller's reference to the
 * platform side. Order matters for a module's path, which must be set before that module's loader
 * takes it.
 */
#include "quorvane/host.h"

#include "platform/application.h"
#include "platform/device_address_book.h"
#include "platform/host_interfaces.h"
#include "platform/call_ui_host.h"
#include "platform/local_notification_presenter.h"
#include "platform/dispatch.h"
#include "platform/host_audio_session.h"
#include "platform/locations.h"
#include "platform/module_location.h"
#include "platform/os_version.h"
#include "platform/vendor_id.h"

namespace quorvane {

using platform::Locations;
using platform::MainLoop;
using platform::MainLoopMode;

// When the effective root changes, Locations closes every thread's connections to files under the
// old one. An empty root clears the setting, and the environment decides again.
void QorHost::setDeviceRoot(const std::filesystem::path& root) { Locations::setDeviceRoot(root); }
std::filesystem::path QorHost::deviceRoot() { return Locations::deviceRoot(); }
// Until this is set the folder follows the device root: with root /data it reads back as
// /data/Resources. A directory set here stays put when the root changes later.
void QorHost::setResourcesDirectory(const std::filesystem::path& dir) { Locations::setResourcesDirectory(dir); }
std::filesystem::path QorHost::resourcesDirectory() { return Locations::resourcesDirectory(); }

bool QorHost::setMainLoopMode(QorMainLoopMode mode) {
  // Any value but hostPumped selects OwnThread, so a further enumerator would need its own case
  // here.
  return MainLoop::setMode(mode == QorMainLoopMode::hostPumped ? MainLoopMode::HostPumped : MainLoopMode::OwnThread);
}

QorMainLoopMode QorHost::mainLoopMode() {
  // Must mirror the mapping in setMainLoopMode, or a mode would read back as a different one.
  return MainLoop::mode() == MainLoopMode::HostPumped ? QorMainLoopMode::hostPumped : QorMainLoopMode::ownThread;
}

std::size_t QorHost::runPending() { return MainLoop::runPending(); }
std::size_t QorHost::runFor(std::chrono::milliseconds timeout) { return MainLoop::runFor(timeout); }
void QorHost::setWakeup(std::function<void()> wakeup) { MainLoop::setWakeup(std::move(wakeup)); }

void QorHost::setApplicationState(QorApplicationState state) { platform::Application::setState(state); }
QorApplicationState QorHost::applicationState() { return platform::Application::state(); }

std::int64_t QorHost::applicationBadgeNumber() { return platform::Application::badgeNumber(); }
void QorHost::setApplicationBadgeNumber(std::int64_t number) { platform::Application::setBadgeNumber(number); }
void QorHost::setBadgeNumberObserver(std::function<void(std::int64_t)> observer) {
  platform::Application::setBadgeNumberObserver(std::move(observer));
}

std::optional<std::string> QorHost::identifierForVendor() { return platform::VendorIdentifier::identifierForVendor(); }

void QorHost::setOperatingSystemVersion(std::optional<std::string> version) {
  platform::setOperatingSystemVersion(std::move(version));
}
std::string QorHost::operatingSystemVersion() { return platform::operatingSystemVersion(); }

void QorHost::setAddressBook(std::shared_ptr<AddressBook> book) {
  platform::DeviceAddressBook::install(std::move(book));
}

void QorHost::setCallUi(std::shared_ptr<QorCallUi> ui) { platform::CallUiHost::install(std::move(ui)); }

// An empty function uninstalls the presenter; LocalNotificationPresenter::present then returns
// false.
void QorHost::setLocalNotificationPresenter(std::function<void(const QorLocalNotification&)> presenter) {
  platform::LocalNotificationPresenter::install(std::move(presenter));
}

// Replaces the earlier screen; nullptr empties the slot, and the call side falls back to its
// default.
void QorHost::setCallScreen(std::shared_ptr<QorCallScreen> screen) {
  platform::HostInterfaces::setCallScreen(std::move(screen));
}
void QorHost::setDeliveredNotifications(std::shared_ptr<QorDeliveredNotifications> notifications) {
  platform::HostInterfaces::setDeliveredNotifications(std::move(notifications));
}
void QorHost::setPermissionProvider(std::shared_ptr<QorPermissionProvider> provider) {
  platform::HostInterfaces::setPermissionProvider(std::move(provider));
}

// False means the loader has already taken its path and the stored one is unchanged. Each module
// has its own slot, so a loaded codec does not stop the other paths from being set.
bool QorHost::setMediaCodecPath(const std::filesystem::path& file) {
  return platform::ModuleLocation::set(platform::LibraryModule::mediaCodec, file);
}

// Reading does not mark the path as taken, so it can still be set afterwards.
std::filesystem::path QorHost::mediaCodecPath() {
  return platform::ModuleLocation::get(platform::LibraryModule::mediaCodec);
}

// A relative file is resolved against the working directory of this moment: lib/x.so set while in
// /opt/app is stored as /opt/app/lib/x.so.
bool QorHost::setRtcEnginePath(const std::filesystem::path& file) {
  return platform::ModuleLocation::set(platform::LibraryModule::rtcEngine, file);
}

std::filesystem::path QorHost::rtcEnginePath() { return platform::ModuleLocation::get(platform::LibraryModule::rtcEngine); }

bool QorHost::setPhoneNumbersPath(const std::filesystem::path& file) {
  return platform::ModuleLocation::set(platform::LibraryModule::phoneNumbers, file);
}

std::filesystem::path QorHost::phoneNumbersPath() {
  return platform::ModuleLocation::get(platform::LibraryModule::phoneNumbers);
}

bool QorHost::setUnicodeLibraryPath(const std::filesystem::path& file) {
  return platform::ModuleLocation::set(platform::LibraryModule::unicodeLibrary, file);
}

std::filesystem::path QorHost::unicodeLibraryPath() {
  return platform::ModuleLocation::get(platform::LibraryModule::unicodeLibrary);
}

void QorHost::setAudioSession(std::shared_ptr<QorAudioSession> session) {
  platform::HostAudioSession::install(std::move(session));
}
// Observers run before this returns, so a slow one holds up the host's calling thread.
void QorHost::postAudioRouteChange(std::optional<std::uint64_t> reason) {
  platform::HostAudioSession::postRouteChange(reason);
}
void QorHost::postAudioInterruption(std::optional<std::uint64_t> type, std::optional<std::uint64_t> options) {
  platform::HostAudioSession::postInterruption(type, options);
}

}  // namespace quorvane
