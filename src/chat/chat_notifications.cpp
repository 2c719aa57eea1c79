// Local notifications of received messages: the gate, the host's LocalNotificationDelegate for
// messages from the stream, and the notification the library builds for a pushed message.
#include "chat/chat_notifications.h"

#include <string_view>

#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "contacts/roster_manager.h"
#include "core/own_profile.h"
#include "core/unicode_text.h"
#include "platform/local_notification_presenter.h"
#include "quorvane/chat_manager.h"
#include "quorvane/host.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {

namespace {

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

// Whether the message may be announced at all (in this order).
bool mayAnnounce(const ChatMessage& message, const std::string& chatJid) {
  // The cheap tests come first, and the first refusal ends the check. An account blocked by the
  // administrator announces nothing, whatever the chat.
  if (message.isMessageSentByMe || QorDefaults::isBlockedByAdmin()) return false;
  // A chat without a stored profile counts as not muted, so a first message from a stranger still
  // passes.
  if (const auto contact = roster().getContact(chatJid); contact && contact->isMuted) return false;
  if (!QorDefaults::notificationPopUPEnable()) return false;
  // The archived flag matters only while the archive setting is on. With the setting off, a chat
  // still marked archived is announced like the others, and a chat without a recent row passes
  // either way.
  if (QorDefaults::isArchivedChatEnabled()) {
    if (const auto recent = chatops::recents().getRecent(chatJid); recent && recent->isChatArchived) return false;
  }
  return true;
}

// Counted by firstCharacters in characters, not bytes: a 120-character text is shown as its first
// 96.
constexpr std::size_t kBodyCut = 96;
constexpr char kUnknownJid[] = "0000000000";
constexpr char kUnknownUser[] = "Qor User";
constexpr char kUnknownGroup[] = "Qor Group ";
constexpr char kRecalledText[] = "This message was deleted";
constexpr char kHiddenBody[] = "New Message";
constexpr char kOwnMessageBody[] = "Duplicate message";
constexpr char kMentionPlaceholder[] = "@[?]";
constexpr char kSilentSound[] = "1-second-of-silence.mp3";

// Without a stored profile the fixed unknown JID and user name go through the same getUserName
// call as a real contact. A profile that lacks only its JID keeps its own names and borrows just
// the unknown JID.
std::string senderName(const std::string& personJid) {
  const auto contact = roster().getContact(personJid);
  if (!contact) return QorUtils::getUserName(kUnknownJid, kUnknownUser, kUnknownUser, ContactType::unknown);
  return QorUtils::getUserName(contact->jid.value_or(kUnknownJid), contact->name, contact->nickName,
                               contact->contactType);
}

std::string messageText(const ChatMessage& m) {
  // Tested before the kind, so a recalled image reads as deleted and not as "Image".
  if (m.isMessageRecalled) return kRecalledText;
  switch (m.messageType) {
    case MessageType::text: return std::string(firstCharacters(m.messageTextContent, kBodyCut));
    // Notification texts are cut only in groups; in a one-to-one chat the whole text is kept.
    case MessageType::notification:
      return m.messageChatType == ChatType::groupChat ? std::string(firstCharacters(m.messageTextContent, kBodyCut))
                                                      : m.messageTextContent;
    // Other kinds show no content of their own, only the kind word, such as "Image".
    default: return chatops::capitalisedKindWord(m.messageType);
  }
}

// Each mentioned user with a profile names the first remaining placeholder, in order.
std::string withMentionNames(std::string body, const std::vector<std::string>& mentionedUsersIds) {
  // The ids carry no domain, so each is completed to a full JID before the lookup. The user's own
  // details come from the own profile, not from the roster.
  for (const auto& id : mentionedUsersIds) {
    const std::string jid = id + "@" + QorDefaults::xmppDomain();
    std::optional<ProfileDetails> profile;
    if (jid == QorDefaults::myJid()) {
      profile = ownProfileDetails();
    } else {
      profile = roster().getContact(jid);
    }
    if (!profile) continue;
    const auto at = body.find(kMentionPlaceholder);
    // There can be fewer placeholders than mentioned users, for instance when the cut in
    // messageText removed some; the text then stays as it is.
    if (at == std::string::npos) continue;
    // The string_view length leaves out the terminating zero of the array, so exactly the four
    // characters "@[?]" are replaced.
    body.replace(at, std::string_view(kMentionPlaceholder).size(), QorUtils::getGroupUserName(*profile));
  }
  return body;
}

// Counts all unread messages, not only the one announced. 1 message in 1 chat gives "1 message", 3
// in 1 chat "3 messages", and 5 in 2 chats "5 messages from 2 chats".
std::string hiddenSummary() {
  const auto [messages, chats] = chatops::recents().getUnreadCounts();
  if (chats == 1) return std::to_string(messages) + (messages == 1 ? " message" : " messages");
  return std::to_string(messages) + " messages from " + std::to_string(chats) + " chats";
}

// Expects that mayShow has already agreed. An empty groupJid means a one-to-one chat and decides
// both the title and the thread.
QorLocalNotification pushNotification(const ChatMessage& m, const std::string& groupJid, const std::string& personJid) {
  QorLocalNotification n;
  // With hidden content neither the sender, the group nor the text may appear, so the title
  // carries only the app name and the unread counts.
  if (QorDefaults::hideNotificationContent()) {
    n.title = QorDefaults::appName() + " (" + hiddenSummary() + ")";
    n.body = kHiddenBody;
  } else {
    const std::string sender = senderName(personJid);
    if (groupJid.empty()) {
      n.title = sender;
    } else {
      const auto group = roster().getContact(groupJid);
      n.title = sender + " @ " + (group ? group->name : std::string(kUnknownGroup));
    }
    n.body = messageText(m);
    // Runs on the text already cut, so the names put in can make the body longer than kBodyCut.
    if (!m.mentionedUsersIds.empty()) n.body = withMentionNames(n.body, m.mentionedUsersIds);
  }
  // Must stay after both branches: it replaces whatever body they set, the hidden one included.
  if (m.senderUserJid == QorDefaults::myJid()) n.body = kOwnMessageBody;
  n.identifier = m.messageId;
  n.threadIdentifier = groupJid.empty() ? m.chatUserJid : groupJid;
  // Read here, not on the main queue: a caller on the main thread would wait for itself.
  n.badge = QorHost::applicationBadgeNumber() + 1;
  if (QorDefaults::vibrationEnable()) n.sound = kSilentSound;
  n.userInfo = {{"message_id", m.messageId}};
  return n;
}

}  // namespace

// For a one-to-one message the mute and archive checks look up the sender's JID, while show and
// the push path name the person by chatUserJid.
bool chatnotices::mayShow(const ChatMessage& message, const std::string& groupJid) {
  return mayAnnounce(message, groupJid.empty() ? message.senderUserJid : groupJid) &&
         QorConstants::isLoaclNotificationEnabled();
}

// Makes no checks of its own, so call mayShow first. Without a delegate nothing is shown.
void chatnotices::show(const ChatMessage& message, const std::string& groupJid) {
  const std::string personJid = groupJid.empty() ? message.chatUserJid : message.senderUserJid;
  if (auto d = ChatManager::shared().localNotificationDelegate())
    d->showOrUpdateOrCancelNotification(personJid, message, groupJid);
}

// Both paths pass the same gate. A stream message is handed to the host's delegate, whereas a
// pushed one is built here and given to the presenter, and the delegate is not told.
void ChatManager::showLocalNotification(const ChatMessage& message, const std::string& groupJid, bool isFromPush) {
  if (!isFromPush) {
    if (chatnotices::mayShow(message, groupJid)) chatnotices::show(message, groupJid);
    return;
  }
  if (!chatnotices::mayShow(message, groupJid)) return;
  const std::string personJid = groupJid.empty() ? message.chatUserJid : message.senderUserJid;
  if (!platform::LocalNotificationPresenter::present(pushNotification(message, groupJid, personJid)))
    chatLog("notification of " + message.messageId + " dropped: the host installed no notification presenter");
}

}  // namespace quorvane
