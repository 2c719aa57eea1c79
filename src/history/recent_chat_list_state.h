// The paging state of one RecentChatListBuilder, shared with the server pages it has asked for
// (they may end after the builder is gone). Every field is guarded by `mutex`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/recent_chat_list_builder.h"
#include "quorvane/result.h"

namespace quorvane {

class RecentChatListState {
 public:
  // Fetches one server page of recent chats: (page, size, completion on the main queue with the
  // answer object). QorNetworkController::shared().getRecentChats unless a test sets another.
  using PageFetcher = std::function<void(std::int64_t page, std::int64_t size, QorCompletion completion)>;

  explicit RecentChatListState(RecentChatListParams params);

  static std::shared_ptr<RecentChatListState> of(const RecentChatListBuilder& builder) { return builder.state_; }

  mutable std::mutex mutex;
  RecentChatListParams params;
  // The last unpinned chat handed out by a page: its time (0 before any page; the largest double
  // when the pages so far held pinned chats only) and JID. Pages continue after it.
  double lastRecentTimeStamp = 0;
  std::optional<std::string> lastRecentJid;
  bool hasNextPageData = true;        // the last store page was full
  bool hasNextPageDataIntAPI = true;  // the server may have another page
  bool fetchingInProgress = false;    // a page is being produced
  ResultDict resultDict;              // the answer dictionary, reused across calls
  PageFetcher fetchPage;

  // Server paging after a stored page whose answer had `totalPages`: the page number grows by one
  // while it is below it, else the server paging ends.
  void advanceServerPage(std::int64_t totalPages);
};

}  // namespace quorvane
