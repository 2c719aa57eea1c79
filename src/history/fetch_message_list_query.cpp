// FetchMessageListQuery (quorvane/fetch_message_list_query.h): local pages and the server step.
#include "quorvane/fetch_message_list_query.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/jid_rules.h"
#include "core/no_internet.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "history/chat_history_queue.h"
#include "history/chat_history_request.h"
#include "history/history_row_writer.h"
#include "platform/debug_print.h"
#include "quorvane/chat_message.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

enum class HistoryPageDirection { firstPage, olderPage };

using Page = std::vector<ChatMessage>;

int requestSize(std::int64_t size) {
  return static_cast<int>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// Every field is guarded by `mutex`. The mutex is never held while a completion runs.
struct FetchMessageListQuery::State : std::enable_shared_from_this<FetchMessageListQuery::State> {
  explicit State(const FetchMessageListParams& p) : params(p), localExcludeVariable(p.exclude) {}

  std::mutex mutex;
  FetchMessageListParams params;  // the working copy
  double nextMessageTimeStamp = 0;
  double previousMessageTimeStamp = 0;
  bool fetchingInProgress = false;
  ResultDict resultDict;
  bool hasNextPageData = true;
  bool hasPreviousPageData = true;
  bool hasPreviousPageDataInApi = true;
  std::string lastMessageId;
  std::string firstMessageId;
  // The ids handed out at the oldest and at the newest time handed out. Rows of equal time have no
  // order the server and the store share, and a server page can store more of them later: a page
  // reaches up to its anchor's time inclusive and leaves out what these hold, so no row is handed
  // out twice and none is passed over.
  std::set<std::string> oldestTimeIds;
  std::set<std::string> newestTimeIds;
  // False while the newest time was placed by setLastMessage: nothing is known to be handed out
  // there, so newer rows are those strictly newer, and a newer page starts with that time's rows.
  bool newestFromPage = true;
  bool localExcludeVariable = true;

  static MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
  std::string chatId() const { return params.chatId.value_or(""); }

  // Writes the page into the answer dictionary and gives back a copy of it. Under the lock.
  // The dictionary's page is only ever handed out again by a failure (failureAnswer), and only a
  // query without a chat or without a positive limit fails: any other query keeps no copy of it.
  ResultDict pageAnswer(Page page, const char* text) {
    resultDict.setMessage(text);
    fetchingInProgress = false;
    if (chatId().empty() || params.limit <= 0) {
      resultDict.setData(std::move(page));
      return resultDict;
    }
    ResultDict answer = resultDict;
    answer.setData(std::move(page));
    return answer;
  }
  ResultDict failureAnswer(const char* text) {
    resultDict.setMessage(text);
    return resultDict;
  }
  void takeOldest(const Page& page) {
    if (page.empty()) return;
    if (page.front().messageSentTime != previousMessageTimeStamp) oldestTimeIds.clear();
    previousMessageTimeStamp = page.front().messageSentTime;
    firstMessageId = page.front().messageId;
  }
  void takeNewest(const Page& page) {
    if (page.empty()) return;
    if (page.back().messageSentTime != nextMessageTimeStamp || !newestFromPage) newestTimeIds.clear();
    newestFromPage = true;
    nextMessageTimeStamp = page.back().messageSentTime;
    lastMessageId = page.back().messageId;
  }
  // After the anchors moved: every row of a page handed out at a boundary time joins its ids.
  void noteHandedOut(const Page& page) {
    for (const auto& m : page) {
      if (m.messageSentTime == previousMessageTimeStamp) oldestTimeIds.insert(m.messageId);
      if (m.messageSentTime == nextMessageTimeStamp) newestTimeIds.insert(m.messageId);
    }
  }
  // The ids a page from a boundary leaves out: those handed out at its time; with `exclude` off
  // the anchor itself is handed out again.
  std::vector<std::string> leftOutAt(const std::set<std::string>& ids, const std::string& anchor) const {
    std::vector<std::string> out;
    for (const auto& id : ids)
      if (params.exclude || id != anchor) out.push_back(id);
    return out;
  }
  // Whether a page from a boundary holds a row not handed out (not only the repeated anchor).
  static bool holdsNew(const Page& page, const std::string& anchor) {
    return std::any_of(page.begin(), page.end(), [&](const ChatMessage& m) { return m.messageId != anchor; });
  }
  // The page older than the oldest row handed out / newer than the newest, with the working copy.
  Page olderPage() {
    params.messageTime = previousMessageTimeStamp;
    params.messageId = firstMessageId;
    return messages().getMessages(params, false, leftOutAt(oldestTimeIds, firstMessageId));
  }
  Page newerPage() {
    params.messageTime = nextMessageTimeStamp;
    params.messageId = lastMessageId;
    return messages().getMessages(params, true,
                                  newestFromPage ? leftOutAt(newestTimeIds, lastMessageId) : std::vector<std::string>{});
  }
  // Whether newer rows are stored than the newest handed out (its time above 0); reads the page.
  bool newerStored(Page& page) {
    page = newerPage();
    return newestFromPage ? holdsNew(page, lastMessageId) : messages().hasNextMessages(chatId(), nextMessageTimeStamp);
  }
  // Whether a stored row lies beyond the newest (newer) or the oldest (older) one handed out; the
  // working copy is left as it was.
  bool storedBeyond(bool newer) {
    const double anchor = newer ? nextMessageTimeStamp : previousMessageTimeStamp;
    if (anchor <= 0)
      return newer ? messages().hasNextMessages(chatId(), anchor) : messages().hasPreviousMessages(chatId(), anchor);
    const FetchMessageListParams before = params;
    params.exclude = localExcludeVariable;
    params.limit = 2;  // the repeated anchor and one more
    Page page;
    const bool found = newer ? newerStored(page) : holdsNew(olderPage(), firstMessageId);
    params = before;
    return found;
  }
  bool serverMayAddOlder() const { return QorDefaults::chatHistoryEnabled() && hasPreviousPageDataInApi; }

  void loadMessages(const QorCompletion& completion);
  void loadNextMessages(const QorCompletion& completion);
  void loadPreviousMessages(const QorCompletion& completion);
  void requestHistoryPage(HistoryPageDirection direction, const QorCompletion& completion);
  void handleHistoryPage(const ResultDict& response, HistoryPageDirection direction, const QorCompletion& completion,
                         bool fromServer);
};

void FetchMessageListQuery::State::loadMessages(const QorCompletion& completion) {
  std::unique_lock lock(mutex);
  if (chatId().empty()) {
    const char* text = QorConstants::ErrorMessage::emptyId;
    auto answer = failureAnswer(text);
    lock.unlock();
    if (completion) completion(false, QorError::fields_empty(text, 798), answer);
    return;
  }
  if (params.limit <= 0) {
    const char* text = QorConstants::ErrorMessage::invalidLimit;
    auto answer = failureAnswer(text);
    lock.unlock();
    if (completion) completion(false, QorError::unexpected(text, 799), answer);
    return;
  }
  fetchingInProgress = true;
  // A first page anchored at a message includes that message.
  if (!params.messageId.empty()) params.exclude = false;
  Page page = messages().getMessages(params, true);
  const auto size = static_cast<std::int64_t>(page.size());
  hasNextPageData = size >= params.limit;
  takeOldest(page);
  takeNewest(page);
  noteHandedOut(page);
  if (QorDefaults::chatHistoryEnabled() && size < params.limit && !lastMessageId.empty()) {
    lock.unlock();
    requestHistoryPage(HistoryPageDirection::firstPage, completion);
    return;
  }
  auto answer = pageAnswer(std::move(page), QorConstants::SuccessMessage::messagesFetched);
  lock.unlock();
  if (completion) completion(true, std::nullopt, std::move(answer));
}

void FetchMessageListQuery::State::loadNextMessages(const QorCompletion& completion) {
  std::unique_lock lock(mutex);
  // After a page, the newer page itself tells whether newer rows are stored (equal times at the
  // newest one handed out may still hold some); before one, any stored row is newer.
  Page page;
  const FetchMessageListParams before = params;
  params.exclude = localExcludeVariable;
  const bool newer =
      nextMessageTimeStamp > 0 ? newerStored(page) : messages().hasNextMessages(chatId(), nextMessageTimeStamp);
  if (!newer) {
    params = before;
    auto answer = pageAnswer({}, QorConstants::SuccessMessage::endOfMessageList);
    lock.unlock();
    qorPrint("#pagination End of Pagination loadNextMessages");
    if (completion) completion(true, std::nullopt, std::move(answer));
    return;
  }
  fetchingInProgress = true;
  if (nextMessageTimeStamp <= 0) {
    lock.unlock();
    loadMessages(completion);  // answers the completion itself
    return;
  }
  hasNextPageData = static_cast<std::int64_t>(page.size()) >= params.limit;
  takeNewest(page);
  noteHandedOut(page);
  auto answer = pageAnswer(std::move(page), QorConstants::SuccessMessage::messagesFetched);
  lock.unlock();
  if (completion) completion(true, std::nullopt, std::move(answer));
}

void FetchMessageListQuery::State::loadPreviousMessages(const QorCompletion& completion) {
  std::unique_lock lock(mutex);
  // After a page, the older page is read first: a row in it not handed out yet tells by itself
  // that stored messages go on, so the end is looked up only without one.
  Page page;
  bool olderStored = false;
  const FetchMessageListParams before = params;
  params.exclude = localExcludeVariable;
  if (previousMessageTimeStamp > 0) {
    page = olderPage();
    olderStored = holdsNew(page, firstMessageId);
  }
  // The end: nothing older than the oldest message handed out is stored, and the server can add
  // nothing.
  if (!olderStored && !messages().hasPreviousMessages(chatId(), previousMessageTimeStamp) && !serverMayAddOlder()) {
    params = before;
    auto answer = pageAnswer({}, QorConstants::SuccessMessage::endOfMessageList);
    lock.unlock();
    qorPrint("#pagination End of Pagination loadPreviousMessages");
    if (completion) completion(true, std::nullopt, std::move(answer));
    return;
  }
  fetchingInProgress = true;
  if (previousMessageTimeStamp <= 0) {
    lock.unlock();
    loadMessages(completion);
    return;
  }
  if (!olderStored && hasPreviousPageDataInApi) {
    // The stored older messages ran out: the server step answers.
    lock.unlock();
    requestHistoryPage(HistoryPageDirection::olderPage, completion);
    return;
  }
  hasPreviousPageData = static_cast<std::int64_t>(page.size()) >= params.limit;
  takeOldest(page);
  noteHandedOut(page);
  auto answer = pageAnswer(std::move(page), QorConstants::SuccessMessage::messagesFetched);
  lock.unlock();
  if (completion) completion(true, std::nullopt, std::move(answer));
}

void FetchMessageListQuery::State::requestHistoryPage(HistoryPageDirection direction, const QorCompletion& completion) {
  HistoryPageContext context;
  std::string anchor;
  int size = 0;
  {
    std::lock_guard lock(mutex);
    const std::string chat = chatId();
    context.chatType = jid_rules::isGroupAddress(chat) ? ChatType::groupChat : ChatType::singleChat;
    try {
      context.participant = QorUtils::getIdFromJid(chat);
    } catch (const std::exception&) {
      context.participant.clear();
    }
    anchor = direction == HistoryPageDirection::firstPage ? lastMessageId : firstMessageId;
    size = requestSize(params.limit);
  }
  if (!sharedIsConnected()) {
    ResultDict offline;
    markNoInternet(offline);
    handleHistoryPage(offline, direction, completion, false);
    return;
  }
  if (!QorDefaults::chatHistoryEnabled()) {
    handleHistoryPage(ResultDict(), direction, completion, false);
    return;
  }
  auto self = shared_from_this();
  history::requestChatHistory(
      toRaw(context.chatType), context.participant, size, anchor,
      [self, context, direction, completion](bool ok, std::optional<QorError> error, ResultDict answer) {
        chatHistoryQueue().async([=] {
          HistoryRowWriter::storeHistoryPage(ok, error, answer, context,
                                             [&](bool, std::optional<QorError>, ResultDict response) {
                                               self->handleHistoryPage(response, direction, completion, true);
                                             });
        });
      });
}

// fromServer: runs on the history queue after the page was stored; the answer goes to the main
// queue. Otherwise it runs on the caller's thread and answers there.
void FetchMessageListQuery::State::handleHistoryPage(const ResultDict& response, HistoryPageDirection direction,
                                                     const QorCompletion& completion, bool fromServer) {
  std::unique_lock lock(mutex);
  const std::string chat = chatId();
  if (const auto* data = response.get<AnyDict>("data")) {
    auto list = data->find("chatList");
    auto total = data->find("totalCount");
    const AnyList* chatList = list == data->end() ? nullptr : std::any_cast<AnyList>(&list->second);
    const std::int64_t* totalCount = total == data->end() ? nullptr : std::any_cast<std::int64_t>(&total->second);
    if (chatList && totalCount) {
      if (*totalCount == static_cast<std::int64_t>(chatList->size())) hasPreviousPageDataInApi = false;
      if (messages().getMessageCountOf(chat) == *totalCount) hasPreviousPageDataInApi = false;
    }
    // Nothing older than the oldest message handed out: the server reported its end (the stored
    // count cannot tell when the store also holds rows of its own, the unread separator).
    if (chatList && chatList->empty() && direction == HistoryPageDirection::olderPage) hasPreviousPageDataInApi = false;
  }
  fetchingInProgress = true;
  // Both directions start only after a page that was not empty, so the anchors are set: the page
  // is read here (never handed back to loadMessages, which could ask the server again). The first
  // page is read again up to its newest message, now with the server's rows.
  Page page;
  if (direction == HistoryPageDirection::olderPage) {
    params.exclude = localExcludeVariable;
    page = olderPage();
  } else {
    params.exclude = false;
    params.messageTime = nextMessageTimeStamp;
    params.messageId = lastMessageId;
    page = messages().getMessages(params, false);
  }
  hasPreviousPageData = static_cast<std::int64_t>(page.size()) >= params.limit;
  takeOldest(page);
  noteHandedOut(page);
  auto answer = pageAnswer(std::move(page), QorConstants::SuccessMessage::messagesFetched);
  lock.unlock();
  if (fromServer)
    executeOnMainThread([completion, answer] { if (completion) completion(true, std::nullopt, answer); });
  else
    if (completion) completion(true, std::nullopt, std::move(answer));
}

FetchMessageListQuery::FetchMessageListQuery(const FetchMessageListParams& fetchMessageListParams)
    : state_(std::make_shared<State>(fetchMessageListParams)) {}

FetchMessageListQuery::~FetchMessageListQuery() = default;

void FetchMessageListQuery::loadMessages(QorCompletion completionHandler) { state_->loadMessages(completionHandler); }

void FetchMessageListQuery::loadNextMessages(QorCompletion completionHandler) {
  state_->loadNextMessages(completionHandler);
}

void FetchMessageListQuery::loadPreviousMessages(QorCompletion completionHandler) {
  state_->loadPreviousMessages(completionHandler);
}

void FetchMessageListQuery::setLastMessage(const std::string& messageId) {
  auto found = State::messages().getMessage(messageId);
  std::lock_guard lock(state_->mutex);
  // The time moves, not the id: a newer page from it starts with the rows of that time.
  if (found) {
    state_->nextMessageTimeStamp = found->messageSentTime;
    state_->newestFromPage = false;
  } else if (messageId.empty()) {
    state_->nextMessageTimeStamp = 0;
    state_->newestFromPage = false;
  }
}

bool FetchMessageListQuery::hasPreviousMessages() {
  std::lock_guard lock(state_->mutex);
  return state_->storedBeyond(false) || state_->serverMayAddOlder();
}

bool FetchMessageListQuery::hasNextMessages() {
  std::lock_guard lock(state_->mutex);
  return state_->storedBeyond(true);
}

bool FetchMessageListQuery::isFetchingInProgress() {
  std::lock_guard lock(state_->mutex);
  return state_->fetchingInProgress;
}

void FetchMessageListQuery::getMessagesFromAPI(ChatType chatType, const std::optional<std::string>& participantJID,
                                               std::int64_t size, const std::string& messageID,
                                               QorCompletion completion) {
  ResultDict answer;
  if (handleNoInternet(sharedIsConnected(), answer, completion)) return;
  if (!QorDefaults::chatHistoryEnabled()) {
    const char* text = QorConstants::ErrorMessage::chatHistoryDisabled;
    answer.setMessage(text);
    if (completion) completion(false, QorError::unexpected(text, 403), answer);
    return;
  }
  const HistoryPageContext context{chatType, participantJID.value_or("")};
  history::requestChatHistory(
      toRaw(chatType), context.participant, requestSize(size), messageID,
      [context, completion](bool ok, std::optional<QorError> error, ResultDict response) {
        chatHistoryQueue().async([=] {
          HistoryRowWriter::storeHistoryPage(ok, error, response, context,
                                             [&](bool success, std::optional<QorError> e, ResultDict r) {
                                               executeOnMainThread([=] { if (completion) completion(success, e, r); });
                                             });
        });
      });
}

std::optional<std::string> FetchMessageListQuery::profileUpdatedText(const std::optional<std::string>& fromUser) {
  return HistoryRowWriter::profileUpdatedText(fromUser);
}

}  // namespace quorvane
