// RecentPageStore: turns a server page of recent chats ("chat/recent") into local data, row by
// row: a placeholder roster contact (and one profile fetch) for a chat partner, sender or group
// the roster does not know, the chat's last message, the offline receipt of a received message,
// the chat's recent row with the server's unread count, and the archive state. Then both blocked
// lists are fetched again and the builder's server paging moves on.
//
// Runs on the calling thread, which is "chatHistoryQueue" (history/chat_history_queue.h) for every
// page the library fetches; the caller posts the answer to the main queue.
//
// Row values (server integer flags count as set unless present and 0):
//   one-to-one   `chatType` "singlechat"; the chat is the participant's JID. Anything else (or
//                none) is a group: participant + "@mix." + the XMPP domain
//   sent by me   `fromUser`'s JID is the user's: the chat is `toUser`'s JID, outgoing and carbon
//   deleted      `deliveryStatus` 4: the message keeps only its id (no text, contact, media,
//                location)
//   status       the message store's default status when `deliveryStatus` is absent
//   time         `messageTime` when present and not 0, else `epochTimestamp`, else 0, as decimal
//                text, stored unconverted
//   recalled     `recallStatus` absent or not 0
//   unread       `unread` sets the recent row's count; absent leaves it
//   archived     `archiveStatus` absent or not 0: archived and unpinned (pin time 0)
//   admin block  `adminBlocked` absent or not 0: the placeholder contact is blocked by the admin
//   group event  `messageType` "notification" in a group: the text of the event kind in `message`
//                ("1" created, "2" added, "3" removed, "4" profile updated, "5" made admin; any
//                other value "Group created", or the empty text for a deleted row)
// A chat with the user alone stores nothing. A row that cannot be stored (no JID for the partner,
// the message not stored) is skipped and logged; the page goes on. Per page each unknown JID gets
// one placeholder and one profile fetch, and each group one participants request (sent without
// waiting for the answer), however many rows name it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/any_value.h"
#include "quorvane/error.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"
#include "quorvane/server_chat_records.h"

namespace quorvane {

class RecentChatListState;

class RecentPageStore {
 public:
  RecentPageStore() = delete;

  // What the caller of a server page is answered: a failed request (false, its error, the answer
  // as received); an answer without a "data" object holding a "chatList" array (false,
  // data_not_available "Data not available" 807, the answer), nothing stored; otherwise (true,
  // the error argument, {"chatList": the decoded rows, "totalPages", "totalRecords"}).
  struct Outcome {
    bool success = false;
    std::optional<QorError> error;
    ResultDict box;
  };

  // Stores the page and moves the builder's server paging on (when the answer has an integer
  // "totalPages": the page number grows by one while below it, else the server paging ends).
  static Outcome storeRecentPage(bool isSuccess, const std::optional<QorError>& error, const ResultDict& response,
                                 RecentChatListState& builder);

  // One slot per element; an element that is not an object or does not read as a ChatList is
  // an empty slot.
  static std::vector<std::optional<ChatList>> decodeRows(const AnyList& chatList);

  // Stores a contact the roster does not know as an unknown contact (a group for a "@mix."
  // address), then asks for its profile. Nothing for a known JID, the user, or an invalid JID.
  // With contact sync on, name, nick name and mobile number come from the user id (the name from
  // the profile or the argument when one is given); otherwise from the profile, else the argument.
  static void saveUnknownContact(const std::string& jid, const std::string& name, bool isBlockedByAdmin,
                                 const std::optional<ProfileDetails>& profile);

  // The group event text of a "notification" row: the kind is `message` ("1" to "5"), the texts
  // are the history writer's (HistoryRowWriter::groupEventText); any other kind gives "Group
  // created", or the empty text for a deleted row; a profile update by an actor without a JID
  // gives the empty text.
  static std::string groupEventText(const ChatList& row);
};

}  // namespace quorvane
