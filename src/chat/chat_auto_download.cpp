// Automatic download of received media: the per-message check of the inbound paths and the
// catch-up pass after a network change, both by the per-kind settings of each network kind
// (docs/chat.md, "Automatic download"). Caller's thread.
#include <array>
#include <optional>

#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"

namespace quorvane {

namespace {

struct KindRule {
  MessageType kind;
  const char* key;  // in autoDownloadMobile / autoDownloadWifi
  double (*mobileSince)();
  double (*wifiSince)();
};

// Recorded voice messages are never downloaded automatically.
const std::array<KindRule, 4> kKinds{{
    {MessageType::image, "photo", &QorDefaults::autoDownloadTimeMobileDataImage, &QorDefaults::autoDownloadTimeWifiImage},
    {MessageType::video, "videos", &QorDefaults::autoDownloadTimeMobileDataVideo, &QorDefaults::autoDownloadTimeWifiVideo},
    {MessageType::audio, "audio", &QorDefaults::autoDownloadTimeMobileDataAudio, &QorDefaults::autoDownloadTimeWifiAudio},
    {MessageType::document, "documents", &QorDefaults::autoDownloadTimeMobileDataDocument,
     &QorDefaults::autoDownloadTimeWifiDocument},
}};

// A recorded voice message is stored as kind audio with the audio type "recording"; it has no rule.
bool isRecordedVoice(const ChatMessage& m) {
  return m.messageType == MessageType::audioRecorded ||
         (m.messageType == MessageType::audio && m.mediaChatMessage && m.mediaChatMessage->audioType == AudioType::recording);
}

std::optional<std::size_t> ruleIndexOf(const ChatMessage& m) {
  if (isRecordedVoice(m)) return std::nullopt;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].kind == m.messageType) return i;
  }
  return std::nullopt;
}

bool chosen(const QorDefaults::BoolMap& choices, const char* key) {
  const auto it = choices.find(key);
  return it != choices.end() && it->second;
}

bool qualifies(const ChatMessage& m, const KindRule& rule, bool wifi) {
  if (wifi) return chosen(QorDefaults::autoDownloadWifi(), rule.key) && m.messageSentTime >= rule.wifiSince();
  return chosen(QorDefaults::autoDownloadMobile(), rule.key) && m.messageSentTime >= rule.mobileSince();
}

bool usesCellular() { return NetStatus::shared().isCellular(); }
// Wired Ethernet is as free to use as Wi-Fi.
bool usesWifi() { return NetStatus::shared().isWifi() || NetStatus::shared().isWiredEthernet(); }

bool awaitsDownload(const ChatMessage& m) {
  return m.mediaChatMessage && (m.mediaChatMessage->mediaDownloadStatus == MediaDownloadStatus::not_downloaded ||
                                m.mediaChatMessage->mediaDownloadStatus == MediaDownloadStatus::failed);
}

}  // namespace

void ChatManager::validateAutoDownload(const ChatMessage& message) {
  if (!awaitsDownload(message) || !QorDefaults::autoDownloadEnable()) return;
  const auto rule = ruleIndexOf(message);
  if (!rule) return;
  const bool mobile = usesCellular() && qualifies(message, kKinds[*rule], false);
  const bool wifi = usesWifi() && qualifies(message, kKinds[*rule], true);
  if (mobile || wifi) QorMessenger::autoDownloadMedia(message.messageId, message);
}

void ChatManager::startAutoDownload() {
  const double since = QorDefaults::autoDownloadLastEnabledTime();
  chatLog("#startAutoDownload lastEnabledTime " + std::to_string(since));
  if (!QorDefaults::autoDownloadEnable() || since == 0) return;
  std::array<std::vector<ChatMessage>, kKinds.size()> byKind;
  for (auto& m : chatops::messages().getMessagesForAutoDownload(since)) {
    // Received messages and copies of the user's own from another device; not this device's sends.
    if (m.isMessageSentByMe && !m.isCarbonMessage) continue;
    if (!awaitsDownload(m)) continue;
    if (const auto rule = ruleIndexOf(m)) byKind[*rule].push_back(std::move(m));
  }
  for (const bool wifi : {false, true}) {
    if (!(wifi ? usesWifi() : usesCellular())) continue;
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      for (const auto& m : byKind[i]) {
        if (qualifies(m, kKinds[i], wifi)) QorMessenger::autoDownloadMedia(m.messageId, m);
      }
    }
  }
}

}  // namespace quorvane
