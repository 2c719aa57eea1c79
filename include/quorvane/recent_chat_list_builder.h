// The host's list of conversations, page by page: RecentChatListParams and RecentChatListBuilder.
// The code is in src/history/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/recent_chat.h"
#include "quorvane/result.h"

namespace quorvane {

struct RecentChatListParams {
  RecentChatListParams() = default;
  explicit RecentChatListParams(std::int64_t limit) : limit(limit) {}

  std::int64_t limit = 40;      // page size, for the store and the server
  std::int64_t pageNumber = 2;  // next server page to fetch; page 1 is fetched after login
};

class RecentChatListState;

// Hands out the recent chats (one RecentChat per conversation) page by page from the device's
// store, reloads what has been shown, searches every conversation by name and, once the store
// runs out, pages older conversations in from the server.
//
// Order of every list: pinned chats first (latest pin on top), then the others newest first;
// equal times by JID. Archived chats are listed only by the search.
//
// Answers are (success, error, dictionary): on success "data" holds a std::vector<RecentChat> and
// "message" a text; a failure writes only "message", so the previous page stays under "data".
// Local pages are answered on the calling thread before the call returns; pages that needed the
// server are answered later on the main queue. The builder's state is guarded, so calls may come
// from any thread; an answer that is still on its way when the builder is destroyed still comes.
class RecentChatListBuilder {
 public:
  explicit RecentChatListBuilder(RecentChatListParams recentChatListParams);
  ~RecentChatListBuilder();
  RecentChatListBuilder(const RecentChatListBuilder&) = delete;
  RecentChatListBuilder& operator=(const RecentChatListBuilder&) = delete;

  // The first page: every pinned chat (however many: pins are capped by the pin limit) and the
  // newest unpinned chats up to the limit. A limit below 1 fails with fields_empty
  // "Invalid limit in FetchMessageListParams" 798. "RecentChats fetched successfully".
  void loadRecentChatList(QorCompletion completionHandler);
  // The next page: unpinned chats after the last one handed out (older, or as old and after it by
  // JID, so none is lost at a page boundary). On a fresh builder, the first page. A page shorter
  // than the limit ends the list: later calls answer an empty "data" with
  // "End of RecentChat list". When the store has nothing more while the server may still have
  // pages, one server page is stored first (chat history enabled and online; otherwise the empty
  // store page is answered with success and the next call tries again), then the store is read
  // again and the answer comes on the main queue.
  void nextSetOfData(QorCompletion completionHandler);
  // Whether the store holds a chat after the last one handed out (any unarchived chat before the
  // first page).
  bool hasNextRecentChatData();
  // Every chat shown so far, newer ones and every pinned one, in one list; the paging state does
  // not change. Before any page: fields_empty "Invalid time argument passed" 798.
  void reloadRecentChats(QorCompletion completionHandler);
  // The page size of the next pages (store and server); not checked here.
  void changeLimit(std::int64_t limit);
  // Every chat, archived ones included, whose nick name or profile name contains the term,
  // ignoring case (full Unicode case folding; an empty term matches every chat). At once; the
  // paging state does not change.
  std::vector<RecentChat> getAllRecentChatForSearch(const std::string& searchTerm);
  // Fetches and stores one server page of conversations. Offline: (false,
  // xmpp_connection_not_available "Internet Not Available" 800, {"message"}), chat history
  // disabled: (false, unexpected "Chat history is disabled" 403, {"message"}), both on the calling
  // thread. Otherwise, on the main queue: (true, none, {"chatList":
  // std::vector<std::optional<ChatList>> (empty where an element did not decode), "totalPages", "totalRecords" (int64, when the
  // answer has them)}); a failed request (false, its error, the answer); an answer without a
  // "data" object holding a "chatList" array (false, data_not_available "Data not available" 807,
  // the answer). Whatever page was asked, a stored page moves this builder's server paging on:
  // the page number grows by one, or the server paging ends once it reaches "totalPages".
  void getRecentChatFromApi(std::int64_t page, std::int64_t size, QorCompletion completionHandler);

  // The page size and the next server page number.
  RecentChatListParams recentChatListParams() const;

 private:
  friend class RecentChatListState;
  std::shared_ptr<RecentChatListState> state_;
};

}  // namespace quorvane
