// The work after every login: ChatXmppDelegates::xmppDidAuthorized tells the host onConnected() on
// the main queue, then calls workAfterLogin(), which queues the steps below as ONE block on the
// serial "chatSessionQueue" (owned here) and returns at once. So the disk work of the replays never
// runs on the main queue, and the steps of two logins never interleave: a second login's block
// waits for the first. The XMPP layer's presence and carbons go out at once; no step needs them
// held back. Host calls the steps make (usersProfilesFetched, the badge) go to the main queue.
//
// The steps, in order; each starts when the previous one returned (network answers come later on
// their own queues), none reports to the host, and a step that fails (throws) is logged and stops
// nothing:
//   2  profiles of roster entries needing a sync          13 (in 11)
//   3  the roster, when contact sync is on                14 resend of unacknowledged messages
//   4  device contact sync, when the permission changed   15 replay: media uploads
//   5  replay: unarchives                                 16 replay: chat clearings
//   6  seen receipts of chats read offline (global pool)  17 replay: call-log deletions
//   7  pending receipts (queued on chatBackgroundQueue)   18 first recent-chat page, or the groups
//   8  replay: recent-chat deletions                      19 blocked-user lists
//   9  replay: deletions for me                           20 user settings (the archive setting)
//   10 replay: deletions for everyone                     21 participants of groups needing them
//   11 replay: favourite changes (marks, unmarks and     22 profiles of recent chats
//      removals of every mark, in the order made; 11-13) 23 first call-log page
// Step 18: with chat history on and no local recent chat, page 1 of the server's recent chats
// (size ChatManager::fetchRecentChatParams().limit) when the network is up, nothing when it is
// down, and never the groups; otherwise the groups while QorDefaults::isGroupsFetched is false.
#pragma once

#include <memory>

#include "platform/dispatch.h"

namespace quorvane {

inline constexpr char kChatSessionQueue[] = "chatSessionQueue";

platform::DispatchQueue& chatSessionQueue();

// What each step calls; the default calls the library's services. Tests record the calls.
class AfterLoginSteps {
 public:
  virtual ~AfterLoginSteps() = default;
  virtual void fetchProfilesNeedingSync();                 // 2
  virtual void fetchRoster();                              // 3
  virtual bool isContactPermissionChanged();               // 4, the question
  virtual void syncContacts();                             // 4
  virtual void replayQueuedUnarchives();                   // 5
  virtual void startSeenReceiptsAfterLogin();              // 6
  virtual void sendPendingReceiptMessages();               // 7
  virtual void replayQueuedRecentDeletions();              // 8
  virtual void replayQueuedMessageDeletionsForMe();        // 9
  virtual void replayQueuedMessageDeletionsForEveryone();  // 10
  virtual void replayQueuedFavourites();                   // 11 (12 and 13 with it)
  virtual void sendNotAcknowledgeMessages();               // 14
  virtual void replayQueuedUploads();                      // 15
  virtual void replayQueuedClearChats();                   // 16
  virtual void replayQueuedCallLogDeletions();             // 17
  virtual void fetchFirstRecentChatPage();                 // 18, chat history branch
  virtual void fetchGroups();                              // 18, otherwise
  virtual void fetchBlockedUsers();                        // 19
  virtual void fetchUserSettings();                        // 20
  virtual void refreshGroupParticipants();                 // 21
  virtual void fetchRecentChatProfiles();                  // 22
  virtual void fetchCallLogs();                            // 23
};

// Queues steps 2 to 23 on "chatSessionQueue"; returns at once.
void workAfterLogin();
// Steps 2 to 23 with their conditions, on the caller's queue.
void runWorkAfterLogin(AfterLoginSteps& steps);

// Tests: the steps the next blocks use (nullptr: the library's own).
void setAfterLoginStepsForTesting(std::shared_ptr<AfterLoginSteps> steps);

}  // namespace quorvane
