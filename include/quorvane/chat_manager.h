// ChatManager: the host's main entry on the chat side. It holds the configuration setters and the
// host's delegates, opens and closes the XMPP session with the application's life cycle and the
// network, clears the session, keeps the unread separator of each chat, and clears and deletes
// chats, messages, favourite marks and call logs on the device and the server (offline too: the
// server is told after the next login).
//
// Two objects exist, both alive for the process; there is no other way to make one:
// - ChatManager::shared(): the connected object. Made on first use: it starts the network monitor,
//   opens the chat database, registers itself with the XMPP layer and follows the application
//   state (to the foreground: connect(); leaving it without a call: disconnect).
// - ChatManager::sharedWithNoConnection(): for a process that must never connect (the host's
//   notification extension). Making it sets isConnectionSuspended() for the WHOLE process, so the
//   library then connects only when the host calls connect(). It registers nothing.
//
// Threads: every operation may be called from any thread and returns at once; completions and
// host delegates are called on the queue written next to each (chat_delegates.h).
//
// Typical start (after ChatSDK::Builder()...buildAndInitialize()):
//   auto& chat = ChatManager::shared();
//   chat.setConnectionDelegate(myConnectionDelegate);
//   chat.setIV("0123456789abcdef");
//   chat.initialize("alice", secretKey, "chat.example.com", 5222);  // stores, then connect()
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/account_records.h"
#include "quorvane/chat_data_model.h"
#include "quorvane/chat_delegates.h"
#include "quorvane/chat_message.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_translation_manager.h"
#include "quorvane/recent_chat_list_builder.h"
#include "quorvane/recent_chat.h"
#include "quorvane/report_message.h"
#include "quorvane/result.h"
#include "quorvane/send_params.h"
#include "quorvane/status_records.h"

namespace quorvane {

class ChatXmppDelegates;

// The shared object is the translation manager's delegate (QorTranslationManager::delegate()). A
// host may also make it the group service's delegate (GroupManager::setGroupDelegate): every group
// event then does nothing but didFetchGroups (see below).
class ChatManager : public QorTranslationManagerDelegate, public GroupEventsDelegate {
 public:
  static constexpr const char* TAG = "ChatManager";

  static ChatManager& shared();
  static ChatManager& sharedWithNoConnection();

  ChatManager(const ChatManager&) = delete;
  ChatManager& operator=(const ChatManager&) = delete;

  // ---- process-wide state (any thread) ----

  // JID of the conversation the host has open ("" for none).
  static std::string onGoingChatUserJid();
  static void setOnGoingChatUser(const std::string& jid);
  // While true the library does not connect on its own and raises no local notification for
  // received one-to-one messages. connect() clears it; disconnect(), leaving the foreground
  // without a call and the session clear set it.
  static bool isConnectionSuspended();
  static void setIsConnectionSuspended(bool suspended);

  // ---- host delegates (held strongly; any thread) ----

  std::shared_ptr<ConnectionEventDelegate> connectionDelegate() const;
  void setConnectionDelegate(std::shared_ptr<ConnectionEventDelegate> delegate);
  std::shared_ptr<LogoutDelegate> logoutDelegate() const;
  void setLogoutDelegate(std::shared_ptr<LogoutDelegate> delegate);
  std::shared_ptr<MessageEventsDelegate> messageEventsDelegate() const;
  void setMessageEventsDelegate(std::shared_ptr<MessageEventsDelegate> delegate);
  std::shared_ptr<TypingStatusDelegate> typingStatusDelegate() const;
  void setTypingStatusDelegate(std::shared_ptr<TypingStatusDelegate> delegate);
  std::shared_ptr<AdminBlockDelegate> adminBlockDelegate() const;
  void setAdminBlockDelegate(std::shared_ptr<AdminBlockDelegate> delegate);
  std::shared_ptr<AdminBlockCurrentUserDelegate> adminBlockCurrentUserDelegate() const;
  void setAdminBlockCurrentUserDelegate(std::shared_ptr<AdminBlockCurrentUserDelegate> delegate);
  std::shared_ptr<ArchiveEventsDelegate> archiveEventsDelegate() const;
  void setArchiveEventsDelegate(std::shared_ptr<ArchiveEventsDelegate> delegate);
  std::shared_ptr<LocalNotificationDelegate> localNotificationDelegate() const;
  void setLocalNotificationDelegate(std::shared_ptr<LocalNotificationDelegate> delegate);

  // ---- configuration (caller's thread) ----

  // Selects the application group shared with the host's notification extension.
  static void setAppGroupContainerId(const std::string& id);
  // "" is logged and not stored. A "/" is appended when missing; then only an https:// URL (or an
  // http:// URL of a loopback host: localhost, 127.x.x.x, [::1]) is stored, anything else is
  // logged and not stored.
  static void setBaseURL(const std::string& baseURL);
  // With contact sync on: "" throws unexpected "ISO Code cannot be empty" 808, more than 3
  // characters throws unexpected "ISO code of a country cannot be greater than 3 characters"
  // 799; nothing is stored then. Otherwise the code is stored.
  void setUserCountryISOCode(const std::string& isoCode);
  // The IV of the message and profile cipher: "" throws unexpected "IV cannot be empty" 808,
  // anything but 16 characters invalid_data "IV must be 16 characters" 799; nothing is stored then.
  void setIV(const std::string& iv);
  void setAuthToken(const std::string& token);
  // Stores the XMPP account and connects. Throws arguments_empty_or_nil "One of the passed
  // argument is empty or invalid" 803 (nothing stored) for an empty text or a negative port;
  // unexpected 807 when the stored user name reads back empty; the JID error of QorUtils::getJid.
  // The secret key is never logged.
  void initialize(const std::string& username, const std::string& secretKey, const std::string& xmppDomain,
                  std::int64_t xmppPort);
  // The flag the last-seen setting stores (true: last seen hidden).
  static bool isLastSeenEnabled();
  static void setMediaEncryption(bool isEnable);
  static void hideNotificationContent(bool hide);
  static void enableContactSync(bool isEnable);
  // "" is logged and not stored.
  static void setSignalServer(const std::string& signalServerUrl);
  static void setMaximumPinningForRecentChat(std::int64_t maxPinChat);
  static void deleteMediaFromDevice(bool deleteMedia);
  // Turns local notifications off for this process (QorConstants::setIsLoaclNotificationEnabled).
  static void disableLocalNotification();
  static void setRegisterDeviceType(const std::string& deviceType);

  // ---- REST token ----

  // Renews the REST access token by logging in again with the stored XMPP account. Without a
  // stored user name or password: at once, on the calling thread, (false, unexpected "Invalid
  // username and password. Call ChatManager.initiliaze() first" 1000); otherwise the login's
  // outcome on the main queue (one login at a time for the process). Code: src/chat/chat_token.cpp.
  static void refreshToken(QorCompletion completionHandler);

  // ---- connection (caller's thread; failures are only logged) ----

  // Clears isConnectionSuspended, then connects when the device is online and a user is logged
  // in; without a logged-in user it runs the session clear instead. With chat history enabled,
  // the first connect of an installation deletes the stored messages and chats once.
  static void connect();
  // As connect(), leaving isConnectionSuspended as it is and without the chat-history step.
  static void makeXMPPConnection();
  // Sets isConnectionSuspended, stops the reconnect timer and disconnects.
  static void disconnect();
  // As disconnect(), leaving isConnectionSuspended as it is.
  static void disconnectXMPPConnection();
  // Forgets the XMPP resource, so that the next initialize makes a new one.
  static void resetXmppResource();

  // ---- session clear and data reset (caller's thread; report nothing) ----

  // Logs the user out locally: suspended, disconnected, login flags and tokens cleared (also the
  // push tokens shared with the notification extension). Keeps the XMPP account and messages.
  void resetQorDefaults();
  // Deletes every row of the chat database, then posts "LocalDBCleared" (also when the database
  // cannot be opened).
  void clearAllTablesInDB();
  // The session clear, the profile and translation settings, the XMPP account, the database and
  // the media folder.
  void resetSDKData();

  // ---- messages and chats ----

  // The stored message; nothing for "" or an unknown id.
  static std::optional<ChatMessage> getMessageOfId(const std::string& messageId);
  // Only while connected and authenticated: archives (or unarchives) each chat locally, then asks
  // the server once per JID. Otherwise nothing.
  static void updateChatsArchiveStatus(const std::vector<std::string>& jids, bool archiveStatus);
  // Archives or unarchives the stored recent chat of each JID, in order (unpinning it); a JID
  // without a recent chat is skipped, and so is one whose database cannot be opened (logged).
  static void archiveChats(const std::vector<std::string>& jids, bool archive);

  // ---- recent chats, pin, mute and archive (code: src/chat/chat_recents.cpp; tables in
  //      docs/chat.md, "Recent chats and the archive") ----
  //
  // Lists are read afresh on every call. Order: pinned chats first (the most recently pinned on
  // top), then the others newest first.

  // The chats that are not archived.
  static std::vector<RecentChat> getRecentChatList();
  // Every chat, archived ones included, in the same order.
  static std::vector<RecentChat> getRecentChatListIncludingArchived();
  // The two lists above, answered on "chatBackgroundQueue": (true, nothing, {"data":
  // std::vector<RecentChat>, "message": "Recent chat list fetched successfully"}), also when empty.
  static void getRecentChatList(QorCompletion completionHandler);
  static void getRecentChatListIncludingArchive(QorCompletion completionHandler);
  // The archived chats, newest first, on the caller's thread: (true, nothing, {"data":
  // std::vector<RecentChat>, "message": "Archived chat list fetched successfully"}).
  static void getArchivedChatList(QorCompletion completionHandler);
  // One chat's entry; nothing without a stored recent chat. getRecentChatOf is the same call.
  static std::optional<RecentChat> getRechtChat(const std::string& jid);
  static std::optional<RecentChat> getRecentChatOf(const std::string& jid);
  // The stored contact of a JID: nothing unless the JID holds "@" and the stored XMPP domain and
  // its contact row exists. profileDetaisFor is the same call.
  static std::optional<ProfileDetails> getContact(const std::string& jid);
  static std::optional<ProfileDetails> profileDetaisFor(const std::string& jid);
  // Id of the chat's newest stored message; "" when it has none.
  static std::string getLastMessageId(const std::string& jid);
  // Stored recent chats that are pinned (archived ones included).
  static std::int64_t recentChatPinnedCount();
  // Pins (stamping the pin time) or unpins the chat's recent row; the archive flag stays and the
  // server is not told. Pinning is refused silently while recentChatPinnedCount() is at least
  // QorDefaults::maximumRecentChatPin(); unpinning is always allowed. Nothing without a row.
  static void updateRecentChatPinStatus(const std::string& jid, bool pinRecentChat);
  // The mute flag of the chat's contact row, on the device only; nothing without a contact row.
  static void updateChatMuteStatus(const std::string& jid, bool muteStatus);
  // archiveChats(jids, true / false): the device only, no connection needed, nothing sent.
  static void archiveChatConversation(const std::vector<std::string>& jidsToArchive);
  static void unarchiveChatConversation(const std::vector<std::string>& jidsToUnarchive);
  // Archives (true) or unarchives the chats on the device and tells the server, on the caller's
  // thread. Stream not connected and authenticated: (false, nothing, {"message": "Not connected
  // to xmpp server"}) and nothing changes or is queued. Otherwise archiveChats, then one
  // "update_archive_chat" IQ per JID in order (also for a JID without a recent chat; answers not
  // awaited), then (true, nothing, {}). The archive delegate is not called.
  static void updateArchiveUnArchiveChat(const std::vector<std::string>& jids, bool archiveStatus,
                                         QorCompletion completionHandler);
  // Asks the server for the archived chats. A server answer whose "data" is a list of JIDs passes
  // each, in order, to saveArchivedChat; any server answer (also an error) sets
  // QorDefaults::isArchivedChatsFetched. Then the completion gets the answer as it came. While the
  // stream is not connected and authenticated: at once (false, xmpp_connection_not_available
  // "Internet Not Available" 800) and nothing is stored. Completion on the queue the XMPP layer
  // answers on (xmpp_connection_manager.h).
  static void getArchivedChatsFromServer(QorCompletion completionHandler);
  // Sends the archive setting to the server. On its success QorDefaults::isArchivedChatEnabled
  // takes the value; a failure (also the immediate 800 while the stream is not ready) keeps the
  // stored setting. The completion gets (the answer's success, its error, {"data": the stored
  // setting as a bool}).
  static void enableDisableArchivedSettings(bool enable, QorCompletion completionHandler);
  // QorDefaults::isArchivedChatEnabled().
  static bool isArchivedSettingsEnabled();
  // Asks the server for the archive setting; an answer whose "data" is a bool is stored in
  // QorDefaults::isArchivedChatEnabled (whatever its success flag). Nothing reaches the host.
  static void getArchivedSettingsStatusFromServer();
  // The replay of one queued unarchive (the work after login). Stream not usable: nothing, the
  // action stays. Otherwise the chat is unarchived (and unpinned), its "update_archive_chat" IQ
  // sent, the archive delegate's updateArchiveUnArchiveChats(jid, false) called on the inbound
  // queue ("xmppBackgroundQueue"), and the action removed from the queue once the server accepted
  // (refused or lost with the stream: it stays for the next login).
  static void unarchiveChatForOfflineAction(const std::string& jid, const std::string& actionId);
  // Stores a chat the server reports archived (on the caller's thread; reports nothing). A JID
  // without "@" and the stored XMPP domain is dropped (logged). A chat with a recent row is archived (and unpinned). Otherwise: a JID without a contact gets a
  // placeholder contact (ContactManager::saveTempContact(jid, "")), an empty received message is
  // stored under a new id (none stored: the step ends), the recent row is made from it and
  // archived. A database failure ends the step for that JID.
  static void saveArchivedChat(const std::string& jid);

  // ---- changing chats on the device and the server, online or offline ----
  //
  // Each operation below that changes something on the server first asks whether the XMPP stream
  // is connected and authenticated. When it is not, the device is still changed at once and an
  // offline action is queued, which the next login replays (docs/chat.md, "The offline action
  // queue"). Offline, clearChat, deleteMessagesForMe, deleteMessagesForEveryone,
  // updateFavouriteStatus and unFavouriteAllFavouriteMessages answer TWICE, each answer exactly
  // once, in the order written next to each: a failure (xmpp_connection_not_available "Internet
  // Not Available" 800, "message" set) and a success. These are the only double answers: every
  // other completion is called exactly once. Requests the server is not asked to answer (marks,
  // deletions) are not awaited; a refusal is neither reported nor undone. A request that went out
  // and whose answer the stream took away with it is queued as offline, and the host answered as
  // offline (docs/chat.md lists each). Every completion may be empty.

  // Empties the chat, keeping its favourite messages when clearChatExceptStarred is true; the
  // recent chat stays with no last message and no unread count, the unread separator goes. On the
  // caller's thread: "" answers (false, nothing, {"message": "Invalid Jid"}) and changes nothing;
  // else (true, nothing, {}), then, offline, the 800 failure (the clear is queued with the id of
  // the chat's newest message). chatType changes nothing stored or sent.
  static void clearChat(const std::string& toJid, ChatType chatType, bool clearChatExceptStarred,
                        QorCompletion completionHandler);
  // Deletes each chat (its messages, favourites included, and its recent chat), one answer per
  // JID, in order; [] answers nothing. Online the device changes only once the server has
  // accepted, and the answer comes on the main queue: (true, nothing, {"data": JID}), or the
  // server's failure (the chat stays). Offline, on the caller's thread: the 800 failure, then the
  // chat goes at once (its deletion is queued).
  static void deleteRecentChats(const std::vector<std::string>& jids, QorCompletion completionHandler);
  // Wipes every conversation on the server (the REST deletion; the XMPP clear-all too while the
  // stream is usable) and, once the REST deletion succeeded, on the device. One answer, on the
  // main queue, with the REST deletion's outcome (after the wipe on success). The wipe takes every
  // message and every recent chat (deleteAllLocalMesssages), then sets the badge.
  void clearAllConversation(QorCompletion completionHandler);
  // Another device of the user cleared everything: wipes every message and recent chat here and
  // tells the message delegate (clearAllConversationForSyncedDevice), on the calling thread; the
  // badge is set on the main queue.
  void clearAllConversationForSyncedDevice();
  // Replays of the queued clears and chat deletions (the work after login calls them; a host has
  // no need to). An action stays queued while the stream is not usable, and leaves the queue when
  // the server accepts it.
  static void replayQueuedClearChats();
  static void replayQueuedRecentDeletions();

  // Deletes the messages for the user alone (for me) or recalls them from the peer too (for
  // everyone: one recall per id, in list order; a group recall for a group chat, as deleteChatType
  // says). The rows stay (deleted or recalled; a recalled message loses its favourite mark), the
  // recent chat shows the newest message left, the gallery copies go when isRevokeMediaAccess and
  // the deleteMediaFromDevice setting are both true, the server is asked to drop the media files,
  // and, with the archive setting off, the chat is unarchived. On the caller's thread: online
  // (true, nothing, {}); offline the 800 failure, then (true, nothing, {"message": "Deleted message
  // successfully"} or "... for everyone"), the deletion queued.
  static void deleteMessagesForMe(const std::string& toJid, const std::vector<std::string>& messageIdList,
                                  ChatType deleteChatType, bool isRevokeMediaAccess, QorCompletion completionHandler);
  static void deleteMessagesForEveryone(const std::string& toJid, const std::vector<std::string>& messageIdList,
                                        ChatType deleteChatType, bool isRevokeMediaAccess,
                                        QorCompletion completionHandler);
  // The gallery step alone (deleteMediaFromGallery).
  static void deleteMediaFromDevice(const std::vector<std::string>& mesasgeIds, bool isRevokeMediaAccess);
  // When isRevokeMediaAccess and the deleteMediaFromDevice setting are both true: for each listed
  // image or video message, its file in the library's media folders and its copy in the photo
  // album it was saved to ("Quorvane Camera Roll" when the user sent it, else "Quorvane Videos" or
  // "Quorvane Images"), found by the file's name. A stored path outside the media folders is
  // never touched. Album changes finish on "photoLibraryQueue".
  static void deleteMediaFromGallery(const std::vector<std::string>& messageIds, bool isRevokeMediaAccess);

  // Marks (isFavourite true) or unmarks the message; a change of it still queued is dropped (this
  // one replaces it). Online: (true, nothing, {}) on the main queue, then the server is told. Offline, on the caller's thread: the 800 failure, then (true,
  // nothing, {"message": "Internet Not Available"}), the change queued. chatType is not used.
  static void updateFavouriteStatus(const std::string& messageId, const std::string& chatUserId, bool isFavourite,
                                    ChatType chatType, QorCompletion completionHandler);
  // The favourite messages not deleted for the user whose chat has a contact row.
  static std::vector<ChatMessage> getFavouriteMessages();
  // Removes every favourite mark. Online the marks go only once the server has accepted; the
  // server's outcome on the main queue. Offline, on the caller's thread: the 800 failure, then
  // the marks go and (true, nothing, {"message": "Remove all the favourite message successfully"}).
  static void unFavouriteAllFavouriteMessages(QorCompletion completionHandler);

  // Deletes call logs (every one with isClearAll). Online the server is asked and its answer
  // reaches the completion on the main queue, after the queued action named by actionId ("" for
  // none) was removed on success; the logs on the device are not touched. Offline, on the
  // caller's thread: the deletion is queued, the logs go on the device, and (true, nothing,
  // {"message": "CallLogs deleted successfully"} or "CallLog deleted successfully").
  static void deleteCallLog(bool isClearAll, const std::vector<std::string>& callLogIds, const std::string& actionId,
                            QorCompletion completionHandler);
  // Replays the queued call-log deletions (the work after login calls it); an action stays queued
  // while the stream is not usable and until the server accepts it.
  static void replayQueuedCallLogDeletions();
  // (unread messages, chats with unread messages), read afresh; the second form leaves muted
  // chats out.
  static std::pair<std::int64_t, std::int64_t> getUNreadMessageAndChatCount();
  static std::pair<std::int64_t, std::int64_t> getUnreadMessageAndChatCountForUnmutedUsers();

  // ---- the work after login (code: src/chat/work_after_login.cpp, src/chat/chat_replays.cpp) ----
  //
  // Every login runs, after onConnected(), the replays of what the user did offline, the resends
  // and the first fetches from the server, one step after another on the library's queue
  // "chatSessionQueue" (src/chat/work_after_login.h lists them). The operations below are its
  // steps; the host may call the two public ones at any time, the others it has no need to.

  // The page size (40) and next server page (2) of the recent chats fetched after login: the work
  // after login fetches page 1 itself.
  static RecentChatListParams fetchRecentChatParams();
  // Re-sends, on the caller's queue, every stored message at notAcknowledged, then every one at
  // sent not deleted for the user, each under its first id; a media message only once its upload
  // finished (uploaded at progress 100). Nothing goes out while the stream is not connected and
  // authenticated.
  static void sendNotAcknowledgeMessages();
  // Queues on "chatBackgroundQueue" the sending of every receipt the device still owes for received
  // messages (owed seen: the seen receipt; owed delivered: the delivered one; a one-to-one chat's to
  // the peer, a group's to the member who wrote it with the group as group id) and returns. The owed
  // receipts stay stored until the server confirms them.
  static void sendPendingReceiptMessages();
  // Replays the queued unarchives while the stream is usable and the archive setting is off (the
  // unarchive removes each action); otherwise they stay.
  static void replayQueuedUnarchives();
  // Runs each queued deletion (for me, or for everyone when forEveryone) again, with the chat kind
  // of its JID (a group's recall in its group form); the action goes once the device part succeeded
  // (while the stream is down the deletion has queued a fresh one first).
  static void replayQueuedMessageDeletions(bool forEveryone);
  // Replays every queued favourite change (marks, unmarks, removals of every mark) in the order
  // the user made them, while the stream is usable. A change made void by a later one (a later
  // change of its message, a later removal of every mark) or whose message was recalled, deleted
  // or is gone is dropped unsent. The device is not written (it holds the user's last change). An
  // action leaves the queue when the server accepts it; otherwise it stays for the next login.
  static void replayQueuedFavourites();
  // Starts the upload of each queued media message still stored (marked uploading); the action
  // stays until that upload succeeds, and stays while its message is gone.
  static void replayQueuedUploads();
  // For each chat marked read while its receipts could not be sent (QorDefaults::setLastSeenJids):
  // while the stream is usable, the seen receipt of every message received after the recorded one
  // (addressed as owed receipts are); then the chat's entry goes, also when the recorded message is
  // gone. Ends by setting the application badge on the main queue.
  static void sendSeenReceiptsAfterLogin();
  // While the stream is usable, asks for the participants of each group of the roster that needs a
  // sync and has no stored member but possibly the user.
  static void refreshGroupParticipants();
  // Stores the profiles of the recent chats' answer for the JIDs of this domain already in the
  // roster (each keeping its contact type); ignores the others; then, on the main queue, tells the
  // profile delegate usersProfilesFetched() once.
  static void saveRecentChatProfiles(const std::vector<ProfileDetails>& profiles);

  // ---- read and unread marks (code: src/chat/chat_read_state.cpp) ----
  //
  // Entries that are not valid JIDs (non-empty, with "@" and the XMPP domain) are ignored; neither
  // operation answers or calls the host.

  // The user has looked at the chats. On the caller's thread, for each chat in order: its id of
  // the last message is recorded in QorDefaults::setLastSeenJids (a chat without a recent chat
  // loses its entry), then the unread count and mark are cleared. One background pass then marks
  // the chats' owed receipts seen and, while the stream is connected and authenticated, sends them
  // (one-to-one to the peer; group to the member who wrote the message, the group as group id) and
  // stores their messages as seen; offline the receipts stay owed for the next login. The pass
  // removes each chat's entry of setLastSeenJids and ends by setting the application badge (unread
  // messages + QorDefaults::unreadMissedCallCount) on the main queue.
  static void markConversationAsRead(const std::vector<std::string>& jids);
  // The user flagged the chats unread: on the caller's thread each stored recent chat takes the
  // unread mark and an unread count of 0, in one write; a chat without a recent chat is skipped.
  static void markConversationAsUnread(const std::vector<std::string>& jids);
  // ---- other queries, wholesale deletions and settings (code: src/chat/chat_queries.cpp;
  //      caller's thread) ----

  // Forwards stored messages to other chats (QorMessenger::composeForwardMessage, which answers).
  // An empty message list answers data_not_available "message Id List cannot be empty" 799, then
  // an empty target list "Jid List cannot be empty" 799, at once and with an empty dictionary.
  // chatType is not used.
  static void forwardMessages(const std::vector<std::string>& messageIdList, const std::vector<std::string>& toJidList,
                              ChatType chatType, QorCompletion completionHandler);
  // The chat's image and video messages for the media viewer (MessageManager); nothing unless the
  // JID holds "@" and the stored XMPP domain.
  static std::vector<ChatMessage> getMediaMessagesFor(const std::string& messageId, const std::string& jid);
  // The message's first receipt of that stage (seen, delivered, acknowledged) with the receiver's
  // profile; nothing without one.
  static std::optional<MessageReceipt> getSingleChatMessageSeenReceipt(const std::string& messageId);
  static std::optional<MessageReceipt> getSingleChatMessageDeliveredReceipt(const std::string& messageId);
  static std::optional<MessageReceipt> getSingleChatMessageAcknowledgeReceipt(const std::string& messageId);
  // Each in one write; nothing when the database cannot be opened. Neither the server nor the
  // host is told. Group members; recent chats (messages stay); every message with its parts,
  // receipts, offline receipts and recent chats.
  static void deleteAllGroupMembers();
  static void deleteAllRecentChats();
  static void deleteAllLocalMesssages();
  // (name, nick name, contact type) of the stored contact; ("", "", unknown) without one.
  static std::tuple<std::string, std::string, ContactType> getUserNameAndNickName(const std::string& userJid);
  // Ids of the chat's messages stored after the given one; none when it is not stored.
  static std::vector<std::string> getUnreadMessages(const std::string& toJid, const std::string& messageId);
  // Stores the automatic-download switch and its switch-on time (now; 0 when turned off).
  static void enableAutoDownload(bool isEnable);
  // Stores the chat-history switch; the next connect() acts on it.
  static void enableChatHistory(bool isEnable);
  // False only when the chat's recent row exists and is archived.
  static bool isUserUnArchived(const std::string& jid);

  // ---- media, documents and links by month, and the export (code: src/chat/chat_month_lists.cpp;
  //      caller's thread, each completion once before the call returns) ----
  //
  // The grouped lists answer (true, nothing, {"data": one list per calendar month, newest month
  // first, each in the store's order}), also when empty. Media and documents: std::vector<
  // std::vector<ChatMessage>>; links: std::vector<std::vector<LinkMessage>>.

  // Image, video and audio messages (no voice recordings) whose file is on the device.
  static void getVideoImageAudioMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler);
  // Document messages whose file is on the device.
  static void getDocumentMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler);
  // One entry per link of a text, or of a media caption when the text is empty: the text is
  // split at spaces only; a word is a link when it reads as an absolute http, https, ftp, mailto,
  // tel or sms URL with something after the colon, or is a whole web address (http[s]://host...);
  // nothing is ever opened, and a word over 2,048 bytes is no link. The entry keeps the word as
  // split. Deleted and recalled messages give nothing.
  static void getLinkMessageGroupByMonth(const std::string& jid, QorCompletion completionHandler);
  // The chat's history as a text file for an e-mail: the file (named after the chat's display
  // name, made safe: src/chat/export_file_name.h) is written in the base folder, replacing an
  // older one; the answer has the subject "Quorvane Conversation with <name>", the body "Chat
  // history is attached as Quorvane chat with <name> file to this email. " and the chat's media
  // files followed by the written file. An empty chat or a failed write answers an empty model.
  void exportChatConversationToEmail(const std::string& jid,
                                     const std::function<void(ChatDataModel)>& completionHandler);

  // ---- chat tags (code: src/chat/chat_tags.cpp; on the device only; caller's thread, each
  //      completion once before the call returns) ----

  // Stores the tag: a new 8-character lower-case id when its id is "" or absent (else the tag of
  // that id is replaced, or made), the members' summary as taginfo, isRecommentedTag false and the
  // user's JID as currentUserId. Answers (true, nothing, {"data": the tag as passed in}).
  static void createOrUpdateChatTagdata(const ChatTagsModel& chatTag, QorCompletion completionHandler);
  // "<people> People", "<groups> Group(s)" or "<people> People/<groups> Group(s)": a member is a
  // group when its JID holds "mix.", "@" and the stored XMPP domain; "Group" for exactly one.
  static std::string getChatTagSummary(const std::vector<std::string>& membersIdList);
  // The stored tags (the three recommended ones while none is stored) / only the stored tags:
  // (true, nothing, {"data": std::vector<ChatTagsModel>}); an empty list answers (false,
  // unexpected "UNEXPECTED" 1000, {}).
  static void getChatTagdata(QorCompletion completionHandler);
  static void getCustomChatTagsdata(QorCompletion completionHandler);
  // Every stored tag, in one write.
  static void deleteAllChatTags();
  // The stored tag of chatTag's id (an absent id deletes nothing); (true, nothing, {"data": the
  // tag as passed in, "message": "Chat tag deleted successfully"}).
  static void deleteChatTag(const ChatTagsModel& chatTag, QorCompletion completionHandler);
  // Unknown ids are ignored; (true, nothing, {"message": "Chat tag deleted successfully"}).
  static void deleteChatTags(const std::vector<std::string>& chatTagIDs, QorCompletion completionHandler);
  // The stored tags become exactly these, in this order; (true, nothing, {"message": "Chat tag
  // deleted successfully"}).
  static void reorderChatTags(const std::vector<ChatTagsModel>& chatTags, QorCompletion completionHandler);

  // ---- group events (GroupEventsDelegate; code: src/chat/chat_recents.cpp) ----

  // While QorDefaults::isArchivedChatsFetched() is false: getArchivedChatsFromServer without a
  // completion (its answer stores the archived chats and sets the flag).
  void didFetchGroups(const std::vector<std::shared_ptr<ProfileDetails>>& groups) override;
  // The others do nothing.
  void didAddNewMemeberToGroup(const std::string&, const std::string&, const std::string&) override {}
  void didRemoveMemberFromGroup(const std::string&, const std::string&, const std::string&) override {}
  void didFetchGroupProfile(const std::string&) override {}
  void didUpdateGroupProfile(const std::string&) override {}
  void didMakeMemberAsAdmin(const std::string&, const std::string&, const std::string&) override {}
  void didRemoveMemberFromAdmin(const std::string&, const std::string&, const std::string&) override {}
  void didDeleteGroupLocally(const std::string&) override {}
  void didLeftFromGroup(const std::string&, const std::string&) override {}
  void didCreateGroup(const std::string&) override {}
  void didFetchGroupMembers(const std::string&) override {}
  void didReceiveGroupNotificationMessage(const ChatMessage&) override {}

  // ---- unread separator, senders outside the roster, display names ----

  // "M_" + the user part of the chat's JID ("" for a JID without one).
  static std::string getUnreadNotificationMessageId(const std::string& chatUserJid);
  // Whether the chat's unread separator is stored.
  static bool checkUnreadNotificationMessage(const std::string& chatUserJid);
  // Stores the chat's separator "1 UNREAD MESSAGE" at `time` (message-time text) unless the chat
  // is open or already has one.
  static void addUnreadNotificationMessage(const std::string& chatUserJid, const std::string& time);
  // Rewrites the separator's text as "<n> UNREAD MESSAGE", n being the messages stored after it.
  static void updateUnreadMessageCount(const std::string& fromJid);
  // Adds a sender outside the roster as an "unknown" contact (a group as a group) and asks for
  // its profile.
  static void checkAndAddUnknownContact(const std::string& jid, const std::string& name,
                                        const std::optional<ProfileDetails>& pd);
  // The roster name for notifications; "Qor User" for an unknown user, "" for an unknown group.
  static std::string getDisplayName(const std::string& jid);
  // The listener of the busy-status reply: unarchives the chat (archive setting off) and hands the
  // sent message to the message delegate. A refused reply (no message) is logged and not passed on.
  static void notifyMessageReceived(const std::optional<ChatMessage>& message, const std::string& chatJid);

  // ---- account (code: src/chat/chat_account.cpp; logouts: src/chat/chat_logout.cpp) ----
  //
  // Every completion gets (success, error, dictionary): "message" holds the failure text; on
  // success the dictionary is the REST or IQ answer's. Early failures answer on the caller's
  // thread before the call returns; answers of a server come on the main queue. "Offline" below
  // is xmpp_connection_not_available "Internet Not Available" 800 (the network monitor says no
  // usable path); "not ready" the same answer while the XMPP stream is not connected and
  // authenticated.

  // "" answers fields_empty "Please provide all details" 798; offline answers 800; otherwise the
  // one-time password request's outcome.
  static void requestOTPApiService(const std::string& mobileNumber, QorCompletion completionHandler);
  // Registers the user and logs in. Checks in order: offline 800; "" fields_empty 803; a blank,
  // then any character but an ASCII letter or digit, invalid_data 799; a stored base URL that the
  // library's rule refuses (https://, or http:// to a loopback host, ending in "/")
  // invalid_data QorConstants::ErrorMessage::domainUrlValidation 799. The identifier is sent
  // lower-cased. On the server's success: "newLogin" false when the registered user is the one
  // who last logged in on this device; for any other user the session clear, the profile and
  // translation reset, the database wipe (posts "LocalDBCleared") and the removal of "QorMedia"
  // (a link is removed, never followed) come first and "newLogin" is true. With "config" in the
  // answer the call servers are connected. Then initialize() with the stored account: when it
  // throws, the completion gets (false, that error, the answer) and the registration stays
  // stored; else (true, nothing, the answer with "newLogin").
  static void registerApiService(const std::string& userIdentifier, const std::string& deviceToken,
                                 const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                                 const std::optional<std::string>& userType,
                                 const std::optional<std::vector<MetaData>>& metaData,
                                 std::optional<PushServerType> pushServerType, QorCompletion completionHandler);
  // The REST requests as they are (an offline device gets the REST client's own answer).
  static void getMetaData(QorCompletion completionHandler);
  static void updateMetaData(const std::optional<std::vector<MetaData>>& metaData, QorCompletion completionHandler);
  // Asks the server to hide (true) or show the last-seen time. Offline or not ready: 800. On the
  // server's success the setting (isLastSeenEnabled()) takes the asked value; a failure keeps it.
  static void enableDisableHideLastSeen(bool EnableLastSeen, QorCompletion completionHandler);
  // A JID that QorUtils::isValidJid refuses answers invalid_jid "Invalid Jid" 799 and sends
  // nothing; offline or not ready: 800; else the server's answer, "data" (the last-activity
  // seconds as text) handed on unchanged.
  static void getUserLastSeen(const std::string& jid, QorCompletion completionHandler);
  // Tells the user's contacts that the registration changed ("register_update"). Offline or not
  // ready: 800; else the server's answer as it is.
  static void sendRegisterUpdate(QorCompletion completionHandler);
  // Offline: 800. Otherwise the REST logout; on its success, in order: suspended, offlineParam,
  // stream stopped, the session clear, the XMPP resource and the stored XMPP password emptied and,
  // with chat history enabled, the profile and translation reset and the database wipe; then (true,
  // nothing, answer). A failure changes nothing and is handed on.
  static void logoutApi(QorCompletion completionHandler);
  // The logout the server forces (XMPPLogoutDelegate): queued on the main queue; nothing while no
  // user is logged in. Else the session clear, the REST logout while online (its success as in
  // logoutApi, nobody told), the host's logoutDelegate, and for a deleted account the call logs,
  // every recent chat, unreadMissedCallCount and the badge emptied (offline too).
  void didReceiveLogout(bool isDeleteAccount);

  // ---- busy mode (code: src/chat/chat_busy_status.cpp; local to the device) ----

  // The active busy text ("" when none), with no id and isCurrentStatus false.
  BusyStatus getMyBusyStatus();
  // Makes the text (blanks and tabs trimmed at both ends; line breaks kept) the one active busy
  // text, adding it when no stored text equals it.
  void setMyBusyStatus(const std::string& status);
  // Writes the busy switch, starts a new busy period (resetBusyReplies()) and seeds the default
  // texts.
  void enableDisableBusyStatus(bool status);
  // Every stored busy text in store order; on the first read the five defaults, "I am busy"
  // active, are stored first.
  std::vector<BusyStatus> getBusyStatusList();
  bool isBusyStatusEnabled();
  // An unknown id changes nothing.
  void deleteBusyStatus(const std::string& statusId);

  // ---- typing and profile status texts (code: src/chat/chat_status_texts.cpp; caller's thread) ----

  // A chat state to a peer or a group: "singlechat" and a JID that QorUtils::isValidJid accepts
  // send the one-to-one state (composing / gone); else a valid "mix." JID gets the group stanza;
  // else nothing. Nothing goes out while the stream is not connected and authenticated.
  static void sendTypingStatus(const std::string& to, ChatType chatType);
  static void sendTypingGoneStatus(const std::string& to, ChatType chatType);
  // Stores a new status text (not validated; the same text twice makes two rows). The first
  // current text loses its mark whatever currentStatus says; a current new text is also sent as
  // the own profile's status (its outcome is not awaited).
  static void saveProfileStatus(const std::string& statusText, bool currentStatus);
  // Every stored status text in store order.
  static std::vector<ProfileStatus> getAllStatus();
  // currentStatus true: the own profile's status is sent first. The row's text and mark are set
  // (absent counts as false); other rows keep theirs. Results: "DB readWriteError", "statusId is
  // empty", "statusText is empty", "Status not found to given <id>", (true, "Update Success").
  static StatusUpdateResult updateStatus(const std::string& statusId, const std::string& statusText,
                                         std::optional<bool> currentStatus);
  // Results: "DB readWriteError", "Status Id is empty", "Status not found to given <id>", (true,
  // "Delete Success").
  static StatusDeleteResult deleteStatus(const std::string& statusId);
  static std::optional<ProfileStatus> getStatusById(const std::string& statusId);

  // ---- admin block, reporting and search (code: src/chat/chat_moderation.cpp) ----

  // An admin-block event (XMPPAdminBlockDelegate). About the user (the stored myJid): the setting
  // isBlockedByAdmin, then on the main queue adminBlockDelegate's didBlockOrUnblockSelf and
  // adminBlockCurrentUserDelegate's didBlockOrUnblockCurrentUser. About a stored profile (with a
  // chatType in the event): the profile's isBlockedByAdmin, then on the main queue the current-user
  // delegate's and the admin-block delegate's group (groupchat) or contact calls, in that order.
  // Blocked unless blockedStatus is "0" or "". Anything else changes nothing.
  void didBlock(std::shared_ptr<AdminBlock> adminBlock);
  // The stored profile's flag; false without one.
  static bool isUserOrGroupBlockedByAdmin(const std::string& jid);
  // The newest messagesCount messages of the message's chat sent at or before it / of the chat,
  // oldest first; nothing when there are none (a negative count counts as 0).
  static std::optional<ReportMessage> getMessagesForReporting(const ChatMessage& message,
                                                              std::int64_t messagesCount);
  static std::optional<ReportMessage> getMessagesForReporting(const std::string& chatUserJid,
                                                              std::int64_t messagesCount);
  // Posts the report to "moderation/report"; the REST outcome on the main queue.
  static void reportMessage(const ReportMessage& reportMessage, QorCompletion completionHanlder);
  // Messages whose text or media caption holds the text (case ignored), newest first; deleted,
  // recalled and notification messages left out.
  std::vector<SearchMessage> searchMessage(const std::string& text);

  // ---- inbound events (code: src/chat/chat_inbound.cpp, chat_sent_status.cpp,
  //      chat_auto_download.cpp, chat_notifications.cpp; tables in docs/chat.md) ----

  // (alert text, the stored message, repeat: the id was stored before this call).
  using PushMessageCompletion =
      std::function<void(const std::string& alertText, const std::optional<ChatMessage>& message, bool isRepeat)>;
  // Stores a message that arrived by push instead of over the stream; everything, the host's
  // onMessageReceived included, runs on the caller's thread. A carbon (isCarbon: the user wrote it
  // on another device; the chat is groupJid, else toJid) completes with "Duplicate Message", the
  // message and false once stored. Any other message: with the archive setting off, one unarchive
  // of its chat (groupJid, else fromJid) is queued for the next login unless one is queued already;
  // then onMessageReceived(message, fromJid), also for a repeat, and the completion with the
  // alert text (texts whole). A body that is not stored leaves the completion uncalled.
  void processAndSaveDataFromPush(const std::string& messageId, const std::string& fromJid, const std::string& toJid,
                                  const std::string& body, const std::string& time, const std::string& groupJid,
                                  bool isCarbon, const std::optional<ProfileDetails>& pd,
                                  const PushMessageCompletion& completion);
  // The alert text of a received message: a text (its first 64 characters when `cut`, never
  // splitting a character); any other kind its capitalised wire word and a blank, then " : " and
  // the caption when the media part has one.
  static std::string alertText(const ChatMessage& message, bool cut);
  // The automatic busy reply to a one-to-one sender while busy mode is on: the current busy text,
  // sent once per peer per busy period (resetBusyReplies() starts a new period; so does the
  // process start). The send's own checks may refuse it; then nothing reaches the host.
  static void sendBusyStatusReply(const std::string& toJid);
  // Forgets which peers got the busy reply (called whenever busy mode is switched).
  static void resetBusyReplies();

  // acknowledgeTime of the recipient's receipt of the message, 0 without one.
  static double getAcknowlegementTime(const std::string& messageId, const std::string& userJid);
  // acknowledgeTime of the group message's first receipt, 0 without one.
  static double getAcknowlegementTimeForGroup(const std::string& messageId);
  // Whether the chat holds a message that is not a notification and has passed `sent`.
  static bool isMessagesAvailableFor(const std::string& jid);

  // Starts the download of a received media message when the automatic-download settings allow
  // it on the current network (wired Ethernet counts as Wi-Fi); at most once per call.
  void validateAutoDownload(const ChatMessage& message);
  // The catch-up pass over the stored received media since the master switch was turned on: each
  // allowed message is started once per allowed network kind (mobile data first). Caller's thread.
  void startAutoDownload();

  // Announces a received message unless it is the user's own, the user is blocked by the
  // administrator, the chat (groupJid, else the sender) is muted, notifications are off, or the
  // chat is archived while the archive setting is on. Stream messages (isFromPush false) go to the
  // host's LocalNotificationDelegate; pushed ones are built here and handed to the presenter of
  // QorHost::setLocalNotificationPresenter on the caller's thread. Nothing after
  // disableLocalNotification().
  void showLocalNotification(const ChatMessage& message, const std::string& groupJid, bool isFromPush);

  // ---- translations (QorTranslationManager) ----

  // Stores a translation on the message of `messageId` (found by its id alone) and, once it reads
  // back, queues onMessageTranslated(message, jid) to the message delegate on the main queue, so
  // the translation's completion comes first. Nothing for a JID that is not valid
  // (QorUtils::isValidJid) or a message that is not stored. Code: src/chat/chat_translation.cpp.
  void updateTranslateMessage(const std::string& jid, const std::string& messageId,
                              const std::string& translatedText) override;

 private:
  enum class Creation { full, reduced };
  explicit ChatManager(Creation creation);
  ~ChatManager() = default;
  void initDelegates();
  // The checks and the connection shared by connect() and makeXMPPConnection().
  static void startConnection(bool withChatHistoryStep);
  // The application leaves the foreground; the network path became usable.
  static void willResignActive();
  static void netStatusChanged();
  friend class ChatXmppDelegates;

  mutable std::mutex mutex_;  // guards the eight delegates
  std::shared_ptr<ConnectionEventDelegate> connectionDelegate_;
  std::shared_ptr<LogoutDelegate> logoutDelegate_;
  std::shared_ptr<MessageEventsDelegate> messageEventsDelegate_;
  std::shared_ptr<TypingStatusDelegate> typingStatusDelegate_;
  std::shared_ptr<AdminBlockDelegate> adminBlockDelegate_;
  std::shared_ptr<AdminBlockCurrentUserDelegate> adminBlockCurrentUserDelegate_;
  std::shared_ptr<ArchiveEventsDelegate> archiveEventsDelegate_;
  std::shared_ptr<LocalNotificationDelegate> localNotificationDelegate_;

  // The XMPP layer's view of this object (shared() only); the layer holds it weakly.
  std::shared_ptr<ChatXmppDelegates> xmppDelegates_;
};

}  // namespace quorvane
