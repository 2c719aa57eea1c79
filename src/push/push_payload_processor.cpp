/*
 * Stores one pushed chat record and reports what to notify. process() reads the dictionary through
 * the typed lookups, hands the texts to ChatManager, and answers `done` either from ChatManager's
 * callback or, when that never ran, itself. The initializer at the end of the file installs
 * process() in the push seam, so pushes reach it without anyone calling this class by name.
 */
#include "push/push_payload_processor.h"

#include <memory>
#include <optional>

#include "quorvane/chat_manager.h"
#include "quorvane/profile_details.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::push {

namespace {

constexpr char kTag[] = "#push-api";

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so a value
// stored as anything but std::string counts as missing.
std::optional<std::string> textAt(const AnyDict& push, const char* key) {
  const auto found = push.find(key);
  if (found == push.end()) return std::nullopt;
  if (const auto* text = std::any_cast<std::string>(&found->second)) return *text;
  return std::nullopt;
}

bool flagAt(const AnyDict& push, const char* key) {
  const auto found = push.find(key);
  if (found == push.end()) return false;
  const auto* flag = std::any_cast<bool>(&found->second);
  return flag && *flag;
}

// Accepts the profile either behind a shared_ptr or as a plain value, and returns a copy. A null
// shared_ptr falls through to the second cast, which fails on it, and so gives no profile.
std::optional<ProfileDetails> profileAt(const AnyDict& push) {
  const auto found = push.find("profile_details");
  if (found == push.end()) return std::nullopt;
  if (const auto* shared = std::any_cast<std::shared_ptr<ProfileDetails>>(&found->second); shared && *shared)
    return **shared;
  if (const auto* plain = std::any_cast<ProfileDetails>(&found->second)) return *plain;
  return std::nullopt;
}

// The busy-status reply goes to one-to-one senders other than the user, with a valid JID.
bool getsBusyReply(const std::string& sender, bool isGroup) {
  // The "@mix" test looks anywhere in the sender and applies even when the caller passes isGroup
  // as false.
  return !isGroup && sender != QorDefaults::myJid() && QorUtils::isValidJid(sender) &&
         sender.find("@mix") == std::string::npos;
}

}  // namespace

std::string PushPayloadProcessor::chatJid(const AnyDict& push) {
  if (flagAt(push, "is_carbon"))
    return textAt(push, flagAt(push, "is_group_chat") ? "group_id" : "to_user").value_or("");
  return textAt(push, "from_user").value_or("");
}

void PushPayloadProcessor::process(const AnyDict& push, bool isGroup, const pushseams::NotifyOrComplete& done) {
  const std::string chat = chatJid(push);
  const auto messageId = textAt(push, "message_id");
  const auto from = textAt(push, "from_user");
  const auto to = textAt(push, "to_user");
  const auto body = textAt(push, "message_content");
  const auto time = textAt(push, "message_time");
  // Only an absent key or a value of another type stops here; an empty text, such as a
  // message_content of "", goes on to ChatManager.
  if (!messageId || !from || !to || !body || !time) {
    QorLog::DLog(kTag, "pushed record not stored: a key is missing");
    if (done) done({"", chat, std::nullopt, true});
    return;
  }
  bool answered = false;
  // The callback captures this function's locals by reference and `answered` is read right after
  // the call, so it has to run before processAndSaveDataFromPush returns.
  ChatManager::shared().processAndSaveDataFromPush(
      *messageId, *from, *to, *body, *time, textAt(push, "group_id").value_or(""), flagAt(push, "is_carbon"),
      profileAt(push),
      [&](const std::string& text, const std::optional<ChatMessage>& message, bool duplicate) {
        answered = true;
        if (!duplicate && getsBusyReply(*from, isGroup)) ChatManager::sendBusyStatusReply(*from);
        QorLog::DLog(kTag, std::string("processMessageFromUserInfo ") + (duplicate ? "true" : "false"));
        if (done) done({text, chat, message, duplicate});
      });
  // Keeps `done` to a single call: the fallback below is only for a receive path that never ran
  // the callback.
  if (answered) return;
  QorLog::DLog(kTag, "pushed record not stored: the receive path kept nothing");
  if (done) done({"", chat, std::nullopt, true});
}

namespace {
// Fills the chat facade's seam. Every program that links the library links this object: the
// archive's link interface names the symbol as undefined (CMakeLists.txt, quorvane.pc).
void registerPushProcessing() { pushseams::setPushProcessing(&PushPayloadProcessor::process); }
}  // namespace

}  // namespace quorvane::push

// The comma expression registers the processor and then yields true, so the registration runs as
// part of this variable's initialization. extern "C" gives the const external linkage and an
// unmangled name that a linker option can refer to.
extern "C" const bool qor_push_feature_hooks = (quorvane::push::registerPushProcessing(), true);
