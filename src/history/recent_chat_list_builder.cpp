// RecentChatListBuilder: local pages, reload and search, and the server step when the store runs
// out. The server pages themselves are stored by RecentPageStore.
#include "quorvane/recent_chat_list_builder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "account/qor_network_controller.h"
#include "core/no_internet.h"
#include "core/unicode_text.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "history/chat_history_queue.h"
#include "history/recent_chat_list_state.h"
#include "history/recent_page_store.h"
#include "platform/debug_print.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

using Lock = std::unique_lock<std::mutex>;
using StatePtr = std::shared_ptr<RecentChatListState>;

RecentManager& recents() { return QorDatabaseController::shared().recentManager(); }

void logPage(const std::vector<RecentChat>& page, const char* prefix) {
  // Checked first so that no strings are built when printing is off.
  if (!qorPrintEnabled()) return;
  for (const auto& chat : page) {
    qorPrint(std::string(prefix) + chat.nickName + " " + chat.jid + "  " + (chat.isChatPinned ? "true" : "false") + " " +
             std::to_string(chat.lastMessageTime));
  }
}

// Moves the page boundary past the page: the last unpinned chat handed out. A page of pinned
// chats only starts the unpinned chats from the newest.
void advanceCursor(RecentChatListState& s, const std::vector<RecentChat>& page) {
  // An empty page leaves the boundary in place, so a later call continues from the same point once
  // more chats are stored.
  if (page.empty()) return;
  // Searched from the end. For a pinned chat followed by B at 50 and C at 40, the boundary becomes
  // C at 40.
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    if (!it->isChatPinned) {
      s.lastRecentTimeStamp = it->lastMessageTime;
      s.lastRecentJid = it->jid;
      return;
    }
  }
  // The largest double lies after every real time, so the next page starts at the newest unpinned
  // chat. It is also positive, which keeps nextSetOfData from loading the first page again.
  if (s.lastRecentTimeStamp <= 0) {
    s.lastRecentTimeStamp = std::numeric_limits<double>::max();
    s.lastRecentJid.reset();
  }
}

// Writes the page as a success and hands back what to answer. Caller holds the lock.
ResultDict succeed(RecentChatListState& s, std::vector<RecentChat> page) {
  s.resultDict.setData(std::move(page));
  s.resultDict.setMessage(QorConstants::SuccessMessage::recentChatsFetched);
  s.fetchingInProgress = false;
  return s.resultDict;
}

// The store page after the boundary, answered as a success; runs on the calling thread.
ResultDict pageAfterBoundary(RecentChatListState& s) {
  auto page = recents().getRecentsPage(s.lastRecentTimeStamp, s.params.limit, s.lastRecentJid);
  logPage(page, "#recent ");
  advanceCursor(s, page);
  return succeed(s, std::move(page));
}

// Without a completion the result is dropped; calling an empty std::function would throw.
void answer(const QorCompletion& completion, bool ok, std::optional<QorError> error, ResultDict dict) {
  if (completion) completion(ok, std::move(error), std::move(dict));
}

void fetchDefault(std::int64_t page, std::int64_t size, QorCompletion completion) {
  account::QorNetworkController::shared().getRecentChats(static_cast<int>(page), static_cast<int>(size),
                                                        std::move(completion));
}

// Asks the server for a page; on its answer stores it on "chatHistoryQueue", then runs `then`
// there with the outcome.
void fetchAndStore(const StatePtr& state, std::int64_t page, std::int64_t size,
                   std::function<void(RecentPageStore::Outcome)> then) {
  RecentChatListState::PageFetcher fetch;
  {
    Lock lock(state->mutex);
    // The fetcher is copied under the lock but called after its release, so an answer that arrives
    // at once can lock the state again. A `fetchPage` set in the state takes the place of the
    // network call.
    fetch = state->fetchPage ? state->fetchPage : fetchDefault;
  }
  // The callbacks hold the shared state, so it outlives a builder destroyed while the request is
  // running.
  fetch(page, size, [state, then = std::move(then)](bool ok, std::optional<QorError> error, ResultDict response) {
    chatHistoryQueue().async([state, then, ok, error = std::move(error), response = std::move(response)] {
      then(RecentPageStore::storeRecentPage(ok, error, response, *state));
    });
  });
}

// The server step of nextSetOfData: one server page stored (when chat history is on and the
// device online), then the store page after the boundary.
void serverStep(const StatePtr& state, QorCompletion completion) {
  std::int64_t page = 0;
  std::int64_t size = 0;
  {
    Lock lock(state->mutex);
    // Copied under the lock because changeLimit and advanceServerPage can alter both values.
    page = state->params.pageNumber;
    size = state->params.limit;
  }
  // Without a connection or with history off, the answer is still a success, made from the store
  // on the calling thread. `hasNextPageData` is not touched, so a later nextSetOfData can get here
  // again.
  if (!sharedIsConnected() || !QorDefaults::chatHistoryEnabled()) {
    ResultDict out;
    {
      Lock lock(state->mutex);
      out = pageAfterBoundary(*state);
    }
    answer(completion, true, std::nullopt, std::move(out));
    return;
  }
  // The outcome of the fetch is not passed on: after a failed request the caller gets a success
  // with whatever the store holds past the boundary, possibly nothing.
  fetchAndStore(state, page, size, [state, completion = std::move(completion)](RecentPageStore::Outcome) {
    ResultDict out;
    {
      Lock lock(state->mutex);
      // The boundary is read again here, as it may have moved while the request ran without the
      // lock.
      out = pageAfterBoundary(*state);
    }
    executeOnMainThread([completion, out] { answer(completion, true, std::nullopt, out); });
  });
}

}  // namespace

RecentChatListState::RecentChatListState(RecentChatListParams params) : params(params) {}

// With three pages in total, page 1 moves to 2 and then to 3, and the next call clears the flag.
// From then on nextSetOfData no longer asks the server when the store runs out. It takes no lock
// itself.
void RecentChatListState::advanceServerPage(std::int64_t totalPages) {
  if (params.pageNumber < totalPages) {
    params.pageNumber += 1;
  } else {
    hasNextPageDataIntAPI = false;
  }
}

RecentChatListBuilder::RecentChatListBuilder(RecentChatListParams recentChatListParams)
    : state_(std::make_shared<RecentChatListState>(recentChatListParams)) {}

// A running server step is not cancelled; it still finishes and answers.
RecentChatListBuilder::~RecentChatListBuilder() = default;

// Gives a copy. Its page number can be higher than the one passed in, because advanceServerPage
// moves it.
RecentChatListParams RecentChatListBuilder::recentChatListParams() const {
  Lock lock(state_->mutex);
  return state_->params;
}

void RecentChatListBuilder::loadRecentChatList(QorCompletion completionHandler) {
  auto& s = *state_;
  ResultDict out;
  {
    Lock lock(s.mutex);
    if (s.params.limit < 1) {
      s.resultDict.setMessage(QorConstants::ErrorMessage::invalidLimit);
      out = s.resultDict;
      // Released before answering: the mutex is not recursive, and a completion that calls the
      // builder again would block on it.
      lock.unlock();
      answer(completionHandler, false, QorError::fields_empty(QorConstants::ErrorMessage::invalidLimit, 798), out);
      return;
    }
    s.fetchingInProgress = true;
    // Every pinned chat belongs on the first page, also when more are pinned than the limit.
    const std::int64_t limit = std::max(s.params.limit, recents().getPinnedRecentCount());
    auto page = recents().getRecentsPage(0, limit);
    // Measured against the asked limit, not the widened one. With limit 10, a page of 7 means the
    // end, while 10 chats or 14 pinned ones mean there may be more; an exactly full page can thus
    // be followed by an empty one.
    s.hasNextPageData = static_cast<std::int64_t>(page.size()) >= s.params.limit;
    if (!page.empty()) {
      // The old boundary is cleared before advanceCursor runs. Otherwise a first page of pinned
      // chats only would keep the boundary of an earlier load and skip the chats before it.
      s.lastRecentTimeStamp = 0;
      s.lastRecentJid.reset();
    }
    advanceCursor(s, page);
    if (qorPrintEnabled()) {
      for (const auto& chat : page) {
        qorPrint("#recent " + chat.nickName + " " + chat.jid + "  " + (chat.isChatPinned ? "true" : "false") + " " +
                 std::to_string(chat.lastMessageTime) + " " + (chat.isBlockedByAdmin ? "true" : "false"));
      }
    }
    out = succeed(s, std::move(page));
  }
  answer(completionHandler, true, std::nullopt, std::move(out));
}

// Works through the store first. Only an empty store page leads to the server, and only while
// `hasNextPageDataIntAPI` is set; otherwise it ends the paging.
void RecentChatListBuilder::nextSetOfData(QorCompletion completionHandler) {
  auto& s = *state_;
  ResultDict out;
  {
    Lock lock(s.mutex);
    qorPrint("#recent nextSetOfData =======>   " + std::to_string(s.lastRecentTimeStamp));
    if (!s.hasNextPageData) {
      s.resultDict.setData(std::vector<RecentChat>{});
      s.resultDict.setMessage(QorConstants::SuccessMessage::endOfRecentChatList);
      out = s.resultDict;
      lock.unlock();
      answer(completionHandler, true, std::nullopt, std::move(out));
      qorPrint("#recent #pagination End of Pagination nextSetOfData");
      return;
    }
    if (s.lastRecentTimeStamp <= 0) {
      // loadRecentChatList takes the same mutex, so it must be free by then. The same holds for
      // serverStep below.
      lock.unlock();
      loadRecentChatList(std::move(completionHandler));
      return;
    }
    s.fetchingInProgress = true;
    auto page = recents().getRecentsPage(s.lastRecentTimeStamp, s.params.limit, s.lastRecentJid);
    if (page.empty()) {
      if (s.hasNextPageDataIntAPI) {
        lock.unlock();
        serverStep(state_, std::move(completionHandler));
        return;
      }
      s.hasNextPageData = false;
    } else {
      s.hasNextPageData = static_cast<std::int64_t>(page.size()) >= s.params.limit;
      logPage(page, "#recent ");
      // Has to come before succeed, which moves the page away.
      advanceCursor(s, page);
    }
    out = succeed(s, std::move(page));
  }
  answer(completionHandler, true, std::nullopt, std::move(out));
}

// Asks the store directly instead of reading `hasNextPageData`, so chats stored since the last
// page count too.
bool RecentChatListBuilder::hasNextRecentChatData() {
  Lock lock(state_->mutex);
  return recents().hasRecentsBefore(state_->lastRecentTimeStamp, state_->lastRecentJid);
}

// Reads the chats again for the current boundary and leaves both the boundary and the paging flags
// alone. It needs an earlier load that set a boundary; a first page of pinned chats only is
// enough, as that sets the largest double.
void RecentChatListBuilder::reloadRecentChats(QorCompletion completionHandler) {
  auto& s = *state_;
  ResultDict out;
  {
    Lock lock(s.mutex);
    if (s.lastRecentTimeStamp <= 0) {
      s.resultDict.setMessage(QorConstants::ErrorMessage::invalidTime);
      out = s.resultDict;
      lock.unlock();
      answer(completionHandler, false, QorError::fields_empty(QorConstants::ErrorMessage::invalidTime, 798), out);
      return;
    }
    auto list = recents().getRecentsForReload(s.lastRecentTimeStamp);
    logPage(list, "#recent #reload ");
    s.resultDict.setData(std::move(list));
    s.resultDict.setMessage(QorConstants::SuccessMessage::recentChatsFetched);
    out = s.resultDict;
  }
  answer(completionHandler, true, std::nullopt, std::move(out));
}

// Applies from the next store read. A server step already running keeps the size it asked for but
// reads its store page with the new limit.
void RecentChatListBuilder::changeLimit(std::int64_t limit) {
  Lock lock(state_->mutex);
  state_->params.limit = limit;
}

std::vector<RecentChat> RecentChatListBuilder::getAllRecentChatForSearch(const std::string& searchTerm) {
  // Both sides are folded, so case does not matter, and a match inside a name counts: "ann" finds
  // "Joanna". An empty needle is found in every name and keeps all chats.
  const std::string needle = caseFolded(searchTerm);
  std::vector<RecentChat> kept;
  for (auto& chat : recents().getRecentsForSearch()) {
    if (caseFolded(chat.nickName).find(needle) != std::string::npos ||
        caseFolded(chat.profileName).find(needle) != std::string::npos) {
      kept.push_back(std::move(chat));
    }
  }
  return kept;
}

// Uses the given page and size, not the builder's own paging values. Unlike nextSetOfData it
// passes the fetch outcome on, so a failed request reaches the caller as a failure.
void RecentChatListBuilder::getRecentChatFromApi(std::int64_t page, std::int64_t size, QorCompletion completionHandler) {
  ResultDict box;
  if (checkNoInternetWith(box, [&](bool ok, std::optional<QorError> e, ResultDict d) {
        answer(completionHandler, ok, std::move(e), std::move(d));
      }))
    return;
  if (!QorDefaults::chatHistoryEnabled()) {
    box.setMessage(QorConstants::ErrorMessage::chatHistoryDisabled);
    answer(completionHandler, false, QorError::unexpected(QorConstants::ErrorMessage::chatHistoryDisabled, 403), box);
    return;
  }
  fetchAndStore(state_, page, size, [completionHandler = std::move(completionHandler)](RecentPageStore::Outcome r) {
    // The page was stored on the history queue, so the answer is moved to the main thread here;
    // the two early refusals above are not.
    executeOnMainThread([completionHandler, r = std::move(r)] { answer(completionHandler, r.success, r.error, r.box); });
  });
}

}  // namespace quorvane
