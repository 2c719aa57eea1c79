// The chat side's start-up: the host takes the shared builder, chains its setters and calls
// buildAndInitialize() once at start (it may run again: each run checks and writes again).
//
//   ChatSDK::Builder()
//       .setDomainBaseUrl("https://api.example.com/")
//       .setAppGroupContainerID("group.com.example.app")
//       .setEncryptionIVs(messageIV, profileIV)        // 16 characters each
//       .setSettingsIV(settingsIV)                      // 16 characters; the settings cipher
//       .setLoginKeyMaterial(loginKey)                  // key material of the login parameters
//       .buildAndInitialize();                          // throws QorError 799
//
// A run whose builder has no application-group id takes the one a previous run stored and then
// skips the base-URL checks (the URL must still have been set).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvane {

class GroupConfig;

class ChatSDK {
 public:
  // The shared builder, created on first use and kept for the process.
  static ChatSDK& Builder();

  // A separate builder with the initial values (the library itself uses Builder()).
  ChatSDK() = default;
  ChatSDK(const ChatSDK&) = delete;
  ChatSDK& operator=(const ChatSDK&) = delete;

  // ---- chaining setters; none checks or changes its argument ----
  ChatSDK& setDomainBaseUrl(const std::string& baseUrl);
  ChatSDK& setAppGroupContainerID(const std::string& containerID);
  ChatSDK& setEncryptionIVs(const std::string& messageIV, const std::string& profileIV);
  ChatSDK& setMaximumPinningForRecentChat(std::int64_t maxPinChat);
  ChatSDK& deleteMediaFromDevice(bool deleteMedia);
  // Kept for the host; buildAndInitialize() does not read it.
  ChatSDK& setGroupConfiguration(std::shared_ptr<GroupConfig> groupConfig);
  ChatSDK& useProfileName(bool useProfileName);
  ChatSDK& signalServer(const std::string& signalServerUrl);
  // The IV of the settings cipher (16 characters). Unset: the library's default IV.
  ChatSDK& setSettingsIV(const std::string& settingsIV);
  // The key material of the enciphered login parameters. Unset or empty: the login parameters
  // cannot be made (QorUtils::encryptLoginParamsData answers nothing). Held in memory only.
  ChatSDK& setLoginKeyMaterial(const std::string& loginKeyMaterial);

  // Checks the configuration, selects the settings suite, writes the settings, creates the core
  // objects once and starts the network monitor. Throws QorError invalid_data 799 before
  // anything is written: "Domain url cannot be empty", "Invalid Domain url", or
  // "Invalid settings IV" for a settings IV that does not have 16 characters. Throws QorError
  // unexpected "Settings store unavailable" 799 when its settings writes were not stored (a
  // damaged settings file, which is left as it is; the system log says why); the core objects
  // and the network monitor are then not started.
  void buildAndInitialize();
  // Makes sure the core objects exist (buildAndInitialize() already does).
  void initializeDelegate();

  // ---- the builder's values ----
  std::optional<std::string> baseUrl() const;
  bool useProfileName() const;
  std::int64_t maximumRecentChatPin() const;
  bool deleteMediaFromDevice() const;
  std::shared_ptr<GroupConfig> groupConfiguration() const;
  std::string appGroupContainerID() const;
  std::string signalServerUrl() const;
  std::string messageEncryptionIV() const;
  std::string profileEncryptionIV() const;
  std::optional<std::string> settingsIV() const;

 private:
  mutable std::mutex mutex_;  // guards every member below
  std::optional<std::string> baseUrl_;
  bool useProfileName_ = false;
  std::int64_t maximumRecentChatPin_ = 4;
  bool deleteMediaFromDevice_ = true;
  std::shared_ptr<GroupConfig> groupConfiguration_;
  std::string appGroupContainerID_;
  std::string signalServerUrl_;
  std::string messageEncryptionIV_;
  std::string profileEncryptionIV_;
  std::optional<std::string> settingsIV_;
  std::string loginKeyMaterial_;
};

}  // namespace quorvane
