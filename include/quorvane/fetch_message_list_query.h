// FetchMessageListQuery: pages through the messages of one chat, from the local store and, with
// chat history on (QorDefaults::chatHistoryEnabled), from the server's history past the oldest
// stored message. Code in src/history/fetch_message_list_query.cpp.
//
// The query works on its own copy of the parameters; the page operations move its anchors:
// the newest message handed out (time and id) for newer pages, the oldest for older pages. A
// later loadMessages reads from the copy as the page operations left it; a fresh walk needs a new
// query.
//
// Answers: (success, error, dictionary). The dictionary is the query's one answer dictionary,
// kept across calls: a success writes "data" (std::vector<ChatMessage>, oldest first) and
// "message" ("Messages fetched successfully" or "End of Message list"); a failure writes only
// "message", so it still carries the previous page under "data". Each call is answered exactly
// once: pages read from the store alone synchronously on the caller's thread, pages that waited
// for the server on the main queue. A page that waited for the server is always answered with
// success from the store, whether the server answered, failed, was unreachable or not asked.
//
// Server pages are stored on "chatHistoryQueue", row after row (see HistoryRowWriter). The
// query's fields are guarded by one mutex; overlapping calls on one query share the answer
// dictionary and the anchors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/fetch_message_list_params.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_constants.h"
#include "quorvane/result.h"

namespace quorvane {

class FetchMessageListQuery {
 public:
  explicit FetchMessageListQuery(const FetchMessageListParams& fetchMessageListParams);
  ~FetchMessageListQuery();
  FetchMessageListQuery(const FetchMessageListQuery&) = delete;
  FetchMessageListQuery& operator=(const FetchMessageListQuery&) = delete;

  // The first page: with an anchor id, that message (always included) and the ones after it;
  // else the newest `limit` messages (the oldest with ascendingOrder). An empty or absent chat id:
  // (false, fields_empty "Chat Id in FetchMessageListParams can't be empty" 798); a limit below 1:
  // (false, unexpected "Invalid limit in FetchMessageListParams" 799). With chat history on, a
  // short page that is not empty first asks the server for `limit` messages older than its newest
  // one and then answers the newest `limit` stored messages up to that one.
  void loadMessages(QorCompletion completionHandler);
  // Messages after the newest one handed out (the host's `exclude` decides whether that one is
  // repeated). No newer stored message: an empty page with "End of Message list". Before any
  // page: the first page (loadMessages answers).
  void loadNextMessages(QorCompletion completionHandler);
  // Messages before the oldest one handed out. "End of Message list" when nothing older is stored
  // and the server can add nothing (chat history off, or the server reported its end). When the stored older
  // ones ran out (none, or only ones at the oldest time handed out) and the server may hold more, it is asked first.
  // Before any page: the first page (loadMessages answers).
  void loadPreviousMessages(QorCompletion completionHandler);
  // The newer-page anchor moves to that stored message's time; an empty id resets it to 0; an
  // unknown id changes nothing.
  void setLastMessage(const std::string& messageId);
  // Whether loadPreviousMessages would find more: a stored message older than the oldest one
  // handed out, or a server that may still hold older history.
  bool hasPreviousMessages();
  // A stored message newer than the newest one handed out.
  bool hasNextMessages();
  bool isFetchingInProgress();
  // One raw server page, stored before it is answered; the query's paging does not move.
  // Offline: (false, xmpp_connection_not_available "Internet Not Available" 800) at once; chat
  // history off: (false, unexpected "Chat history is disabled" 403) at once. Otherwise, on the
  // main queue once the rows are stored: (true, none, the server's answer), or the request's
  // failure, or (false, data_not_available "Data not available" 807, answer) for an answer
  // without a page.
  void getMessagesFromAPI(ChatType chatType, const std::optional<std::string>& participantJID, std::int64_t size,
                          const std::string& messageID, QorCompletion completion);
  // "Profile updated successfully by You" for the user; else followed by the roster nick name of
  // the user id's JID (nothing when unknown). Absent when no JID can be made of the id.
  std::optional<std::string> profileUpdatedText(const std::optional<std::string>& fromUser);

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
