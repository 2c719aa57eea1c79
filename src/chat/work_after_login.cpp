#include "chat/work_after_login.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/archive_setting_answer.h"
#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "messaging/message_pipeline.h"
#include "quorvane/chat_manager.h"
#include "quorvane/contact_manager.h"
#include "quorvane/contact_sync_manager.h"
#include "quorvane/group_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/recent_chat_list_builder.h"

namespace quorvane {

using namespace chatops;

platform::DispatchQueue& chatSessionQueue() { return platform::DispatchQueue::serial(kChatSessionQueue); }

namespace {

// Set while a login's block runs on this thread (chatSessionQueue): its resend leaves out what was
// already handed to the stream it logged in on.
thread_local bool inLoginBlock = false;

// Resent unless its media has not finished uploading.
bool readyToResend(const ChatMessage& m) {
  if (!m.mediaChatMessage) return true;
  return m.mediaChatMessage->mediaUploadStatus == MediaUploadStatus::uploaded &&
         m.mediaChatMessage->mediaProgressStatus == 100;
}

// The resend of unacknowledged messages; after a login without those already handed to the new
// stream (a message sent live right after the login is on its way: resending it sends it twice).
// The live send and this resend each check and hand over a message in one step (sendMessageStanza),
// so whichever comes second leaves it out.
void resendUnacknowledged(bool afterLogin) {
  std::vector<std::optional<ChatMessage>> resend;
  for (auto& m : messages().getMessages(MessageStatus::notAcknowledged)) {
    if (readyToResend(m)) resend.emplace_back(std::move(m));
  }
  for (auto& m : messages().getMessages(MessageStatus::sent)) {
    if (!m.isMessageDeleted && readyToResend(m)) resend.emplace_back(std::move(m));
  }
  MessagePipeline::resendStoredMessages(resend, afterLogin ? MessagePipeline::OnStream::once
                                                           : MessagePipeline::OnStream::again);
}

std::mutex stepsMutex;
std::shared_ptr<AfterLoginSteps> testSteps;  // guarded by stepsMutex

std::shared_ptr<AfterLoginSteps> currentSteps() {
  {
    std::lock_guard lock(stepsMutex);
    if (testSteps) return testSteps;
  }
  // Never destroyed: a login's block may still run while the process exits.
  static const auto& library = *new std::shared_ptr<AfterLoginSteps>(std::make_shared<AfterLoginSteps>());
  return library;
}

// One step: whatever it throws is logged, and the next step runs.
template <class Fn>
void step(const char* name, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    chatLog(std::string("after login: ") + name + " failed: " + e.what());
  } catch (...) {
    chatLog(std::string("after login: ") + name + " failed");
  }
}

void logAnswer(const char* what, bool ok) { chatLog(std::string("after login: ") + what + (ok ? " done" : " failed")); }

}  // namespace

void ChatManager::sendNotAcknowledgeMessages() { resendUnacknowledged(false); }

RecentChatListParams ChatManager::fetchRecentChatParams() {
  RecentChatListParams params(40);
  params.pageNumber = 2;  // page 1 is the one the work after login fetches
  return params;
}

// ---- the library's steps ----

void AfterLoginSteps::fetchProfilesNeedingSync() { ContactManager::fetchProfilesNeedingSync(); }
void AfterLoginSteps::fetchRoster() {
  ContactManager::shared().getRegisteredUsers(true, [](bool ok, auto, auto) { logAnswer("roster", ok); });
}
bool AfterLoginSteps::isContactPermissionChanged() { return ContactSyncManager::shared().isContactPermissionChanged(); }
void AfterLoginSteps::syncContacts() {
  ContactSyncManager::shared().syncContacts([](bool, auto, auto) {});
}
void AfterLoginSteps::replayQueuedUnarchives() { ChatManager::replayQueuedUnarchives(); }
void AfterLoginSteps::startSeenReceiptsAfterLogin() { executeInBackground(&ChatManager::sendSeenReceiptsAfterLogin); }
void AfterLoginSteps::sendPendingReceiptMessages() { ChatManager::sendPendingReceiptMessages(); }
void AfterLoginSteps::replayQueuedRecentDeletions() { ChatManager::replayQueuedRecentDeletions(); }
void AfterLoginSteps::replayQueuedMessageDeletionsForMe() { ChatManager::replayQueuedMessageDeletions(false); }
void AfterLoginSteps::replayQueuedMessageDeletionsForEveryone() { ChatManager::replayQueuedMessageDeletions(true); }
void AfterLoginSteps::replayQueuedFavourites() { ChatManager::replayQueuedFavourites(); }
void AfterLoginSteps::sendNotAcknowledgeMessages() { resendUnacknowledged(inLoginBlock); }
void AfterLoginSteps::replayQueuedUploads() { ChatManager::replayQueuedUploads(); }
void AfterLoginSteps::replayQueuedClearChats() { ChatManager::replayQueuedClearChats(); }
void AfterLoginSteps::replayQueuedCallLogDeletions() { ChatManager::replayQueuedCallLogDeletions(); }

void AfterLoginSteps::fetchFirstRecentChatPage() {
  // The builder stores the page; it lives until its answer came.
  const auto params = ChatManager::fetchRecentChatParams();
  auto builder = std::make_shared<RecentChatListBuilder>(params);
  builder->getRecentChatFromApi(1, params.limit, [builder](bool ok, auto, auto) mutable {
    logAnswer("first recent-chat page", ok);
    builder.reset();
  });
}

void AfterLoginSteps::fetchGroups() {
  GroupManager::shared().getGroups(true, [](bool ok, auto, auto) { logAnswer("groups", ok); });
}

void AfterLoginSteps::fetchBlockedUsers() {
  auto& contacts = ContactManager::shared();
  contacts.getUsersIBlocked(true, [](bool, auto, auto) {});
  contacts.getUsersWhoBlockedMe(true, [](bool, auto, auto) {});
}

void AfterLoginSteps::fetchUserSettings() {
  // The answer carries the archive setting; the archive side stores it.
  xmpp().sendIQ(iqs().getUserSettingsIQ(), storeArchiveSettingAnswer);
}

void AfterLoginSteps::refreshGroupParticipants() { ChatManager::refreshGroupParticipants(); }

void AfterLoginSteps::fetchRecentChatProfiles() {
  xmpp().sendIQ(iqs().getRecentChatProfilesIQ(), [](bool ok, auto, ResultDict result) {
    if (!ok) return;
    const auto* list = result.get<std::vector<std::shared_ptr<ProfileDetails>>>("data");
    if (!list) return;
    std::vector<ProfileDetails> profiles;
    profiles.reserve(list->size());
    for (const auto& p : *list) {
      if (p) profiles.push_back(*p);
    }
    ChatManager::saveRecentChatProfiles(profiles);
  });
}

void AfterLoginSteps::fetchCallLogs() { callseams::getCallLogs(1, true); }

// ---- the order and the conditions ----

void runWorkAfterLogin(AfterLoginSteps& s) {
  step("profiles needing sync", [&] { s.fetchProfilesNeedingSync(); });
  step("roster", [&] {
    if (QorDefaults::enableContactSync()) s.fetchRoster();
  });
  step("device contact sync", [&] {
    if (s.isContactPermissionChanged()) s.syncContacts();
  });
  step("unarchives", [&] { s.replayQueuedUnarchives(); });
  step("seen receipts of chats read offline", [&] { s.startSeenReceiptsAfterLogin(); });
  step("pending receipts", [&] { s.sendPendingReceiptMessages(); });
  step("recent-chat deletions", [&] { s.replayQueuedRecentDeletions(); });
  step("deletions for me", [&] { s.replayQueuedMessageDeletionsForMe(); });
  step("deletions for everyone", [&] { s.replayQueuedMessageDeletionsForEveryone(); });
  step("favourite changes", [&] { s.replayQueuedFavourites(); });
  step("unacknowledged messages", [&] { s.sendNotAcknowledgeMessages(); });
  step("uploads", [&] { s.replayQueuedUploads(); });
  step("chat clearings", [&] { s.replayQueuedClearChats(); });
  step("call-log deletions", [&] { s.replayQueuedCallLogDeletions(); });
  step("first recent-chat page or groups", [&] {
    if (QorDefaults::chatHistoryEnabled() && recents().getAllRecents().empty()) {
      // A fresh install with server history: its chats come from the server, the groups with them.
      if (NetStatus::shared().isConnected()) s.fetchFirstRecentChatPage();
    } else if (!QorDefaults::isGroupsFetched()) {
      s.fetchGroups();
    }
  });
  step("blocked users", [&] { s.fetchBlockedUsers(); });
  step("user settings", [&] { s.fetchUserSettings(); });
  step("group participants", [&] { s.refreshGroupParticipants(); });
  step("recent-chat profiles", [&] { s.fetchRecentChatProfiles(); });
  step("call logs", [&] { s.fetchCallLogs(); });
}

void workAfterLogin() {
  chatSessionQueue().async([steps = currentSteps()] {
    inLoginBlock = true;
    runWorkAfterLogin(*steps);
    inLoginBlock = false;
  });
}

void setAfterLoginStepsForTesting(std::shared_ptr<AfterLoginSteps> steps) {
  std::lock_guard lock(stepsMutex);
  testSteps = std::move(steps);
}

}  // namespace quorvane
