/*
 * Builds the REST calls for registration, chats, media, account, moderation and pushed messages,
 * and hands them to the shared RequestManager. Each method puts together a URL, headers and a JSON
 * body, and many wrap the caller's completion so that it runs on the main thread, some also
 * reshaping the answer on the way. Input refused before sending is answered directly on the
 * caller's thread, except in registration, which goes through the main thread. Base URL and token
 * are asked of QorDefaults anew for each request.
 */
#include "account/qor_network_controller.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "account/register_detail.h"
#include "account/request_manager.h"
#include "account/rest_log.h"
#include "account/rest_url.h"
#include "account/server_config_answer.h"
#include "core/base64.h"
#include "model/json_any.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::account {

namespace {

using net::HttpMethod;

// Joins the two texts with nothing between them, so the base URL has to end in a slash: paths such
// as "logout" start without one.
std::string urlFor(const char* path) { return QorDefaults::baseURL() + path; }

// The token is the whole header value, with no scheme word before it.
Headers tokenHeader() { return {{"Authorization", QorDefaults::authtoken()}}; }

// The push kind for performPostRequest calls that have none to choose; registerUser passes its
// caller's value instead.
constexpr auto kApns = PushServerType::applePushService;

// Runs the caller's completion one main-queue turn later with the client's values.
QorCompletion plainHop(QorCompletion completion) {
  return [completion = std::move(completion)](bool success, std::optional<QorError> error, ResultDict dict) {
    // Everything is captured by value, because error and dict end with the outer call, before the
    // main thread gets to run this.
    executeOnMainThread([=] { if (completion) completion(success, error, dict); });
  };
}

// Lifts the members of the answer object one level up: a result whose data is {"data": x,
// "totalPages": 3} reaches the caller as "data" and "totalPages" directly. A failed call that
// still has an answer object keeps its members beside the error.
QorCompletion answerObjectHop(QorCompletion completion) {
  return [completion = std::move(completion)](bool success, std::optional<QorError> error, ResultDict dict) {
    executeOnMainThread([=] {
      if (const auto* answer = dict.data<AnyDict>()) {
        ResultDict out;
        for (const auto& [k, v] : *answer) out.set(k, v);
        if (completion) completion(success, success ? std::nullopt : error, out);
      } else {
        // Without an answer object there is nothing to lift, so the caller gets false and an empty
        // result even if the client reported success.
        if (completion) completion(false, error, ResultDict());
      }
    });
  };
}

// Gives a metadata value as text. A string goes first and unchanged, since as JSON it would gain
// quotes; the integer 5 becomes "5", and types not tested here are written as JSON.
std::string describe(const std::any& value) {
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* i = std::any_cast<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* b = std::any_cast<bool>(&value)) return *b ? "true" : "false";
  return model::dumpJson(model::anyToJson(value));
}

// Follows the answer object through "data" to "metaData" and lists its pairs. The pointer form of
// any_cast gives null for another type, so a missing or mistyped step leads to an empty list, not
// an exception. Success and error pass through unchanged.
QorCompletion metadataHop(QorCompletion completion) {
  return [completion = std::move(completion)](bool success, std::optional<QorError> error, ResultDict dict) {
    std::vector<MetaData> list;
    const AnyDict* answer = dict.data<AnyDict>();
    const AnyDict* data = nullptr;
    const AnyDict* meta = nullptr;
    if (answer)
      if (const auto it = answer->find("data"); it != answer->end()) data = std::any_cast<AnyDict>(&it->second);
    if (data)
      if (const auto it = data->find("metaData"); it != data->end()) meta = std::any_cast<AnyDict>(&it->second);
    if (meta)
      for (const auto& [k, v] : *meta) list.emplace_back(k, describe(v));
    // The pointers above lead into dict, so the list must be complete before setData replaces what
    // they refer to. On failure too, the data becomes this list.
    dict.setData(std::move(list));
    executeOnMainThread([=] { if (completion) completion(success, error, dict); });
  };
}

// For deletions whose caller is not told how they ended.
QorCompletion noOutcome() {
  return [](bool, std::optional<QorError>, ResultDict) {};
}

// Calls the completion on the current thread, before returning. The message is copied into the
// result first, because the error is moved away in the call.
void completeNow(const QorCompletion& completion, QorError error) {
  ResultDict dict;
  dict.setMessage(error.message());
  if (completion) completion(false, std::move(error), dict);
}

// Starting from an array makes an empty contact list appear as [] and not as null.
nlohmann::json contactList(const std::vector<ContactInfo>& contacts) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : contacts) list.push_back({{"name", c.name}, {"mobileNumber", c.mobileNumber}});
  return list;
}

// Missing info, a missing key and a value that is no std::string all give empty text; hasText
// tells these apart from a text that is present but empty.
std::string anyText(const std::optional<AnyDict>& info, const char* key) {
  if (!info) return {};
  const auto it = info->find(key);
  if (it == info->end()) return {};
  const auto* s = std::any_cast<std::string>(&it->second);
  return s ? *s : std::string();
}

bool hasText(const std::optional<AnyDict>& info, const char* key) {
  if (!info) return false;
  const auto it = info->find(key);
  return it != info->end() && std::any_cast<std::string>(&it->second) != nullptr;
}

}  // namespace

QorNetworkController& QorNetworkController::shared() {
  static QorNetworkController* controller = new QorNetworkController();  // lives for the process
  return *controller;
}

// ---- registration ----

void QorNetworkController::registerUser(const std::string& userIdentifier, const std::string& deviceToken,
                                        const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                                        const std::optional<std::string>& userType,
                                        const std::optional<std::vector<MetaData>>& metaData,
                                        std::optional<PushServerType> pushServerType, QorCompletion completion) {
  const RegisterDetail detail = RegisterDetail::make(userIdentifier, deviceToken, voipDeviceToken, isExport,
                                                     isForceRegister, userType, metaData, pushServerType);
  // The registration details leave only in enciphered form. A missing key, a cipher that cannot be
  // made and an exception all leave this empty, so one check below covers them and nothing is
  // sent.
  std::optional<Bytes> sealed;
  try {
    const std::string plain = detail.toJson().dump();
    if (const auto key = loginMaterialKey())
      if (const auto cipher = QorEncryption::make(*key, QorDefaults::IV())) sealed = cipher->encrypt(plain);
  } catch (const std::exception&) {
  }
  if (!sealed) {
    restLog("register: the body could not be enciphered");
    // completeNow would answer on the caller's thread; the hop puts this failure on the main
    // thread, like the request's own outcome.
    executeOnMainThread([completion] {
      completeNow(completion, QorError::unexpected("Encryption Failed", ErrorCode::CANNOT_PROCESS));
    });
    return;
  }
  // The cipher's output is raw bytes, which JSON text cannot hold, hence base64.
  const model::Json body = {{"registerData", b64::encode(*sealed)}};
  RequestManager::shared().performPostRequest(urlFor("register"), {}, HttpMethod::post, body, pushServerType,
                                              plainHop(std::move(completion)), /*registration=*/true);
}

// ---- chat and media ----

void QorNetworkController::logout(QorCompletion completion) {
  // The caller gets success and error but an empty result: whatever the answer held is dropped.
  RequestManager::shared().performPostRequest(
      urlFor("logout"), tokenHeader(), HttpMethod::get, std::nullopt, kApns,
      [completion = std::move(completion)](bool success, std::optional<QorError> error, ResultDict) {
        restLog(success ? "Logout Api success" : "Logout Api Error");
        executeOnMainThread([=] { if (completion) completion(success, error, ResultDict()); });
      });
}

// Sends each jid with its kind as one member of "toUsers". The path "media/" is shared by several
// deletions in this class, and the "status" text tells them apart. The outcome is dropped.
void QorNetworkController::deleteConversations(const std::map<std::string, std::string>& toUsers, bool starredMessage) {
  nlohmann::json users = nlohmann::json::object();
  for (const auto& [jid, kind] : toUsers) users[jid] = kind;
  const model::Json body = {{"starredMessage", starredMessage}, {"toUsers", users}, {"status", "deleteMultipleConversation"}};
  RequestManager::shared().performDeleteRequest(urlFor("media/"), tokenHeader(), HttpMethod::del, body, noOutcome());
}

// The completion goes to the client without a main-thread hop, so it runs wherever the client
// calls it.
void QorNetworkController::deleteAllConversation(QorCompletion completion) {
  const model::Json body = {{"status", "deleteAllConversation"}};
  RequestManager::shared().performDeleteRequest(urlFor("media/"), tokenHeader(), HttpMethod::del, body,
                                                std::move(completion));
}

// The direction is fixed to "backward", with messageId as the reference point and size as the
// requested count. The members of the answer object become the result's own.
void QorNetworkController::getChatHistory(const std::string& chatType, const std::string& participant, int size,
                                          const std::string& messageId, QorCompletion completion) {
  const std::string url = withQuery(urlFor("chat/history"), {{"chatType", chatType},
                                                             {"participant", participant},
                                                             {"messageId", messageId},
                                                             {"direction", "backward"},
                                                             {"size", std::to_string(size)}});
  RequestManager::shared().performPostRequest(url, tokenHeader(), HttpMethod::get, std::nullopt, kApns,
                                              answerObjectHop(std::move(completion)));
}

// The caller's status goes into the body unchecked against the fixed texts of the other "media/"
// deletions, and the outcome is not reported.
void QorNetworkController::deleteMediaFiles(const std::vector<std::string>& fileTokens, const std::string& status) {
  const model::Json body = {{"status", status}, {"fileTokens", fileTokens}};
  RequestManager::shared().performDeleteRequest(urlFor("media/"), tokenHeader(), HttpMethod::del, body, noOutcome());
}

// Page and size go into the query as given, with no range check here.
void QorNetworkController::getRecentChats(int page, int size, QorCompletion completion) {
  const std::string url =
      withQuery(urlFor("chat/recent"), {{"page", std::to_string(page)}, {"size", std::to_string(size)}});
  RequestManager::shared().performPostRequest(url, tokenHeader(), HttpMethod::get, std::nullopt, kApns,
                                              answerObjectHop(std::move(completion)));
}

// Passes no token header; the number is handed over as a JSON body, not in the query.
void QorNetworkController::requestOTP(const std::string& mobileNumber, QorCompletion completion) {
  const model::Json body = {{"mobileNumber", mobileNumber}};
  RequestManager::shared().performPostRequest(urlFor("requestotp"), {}, HttpMethod::get, body, kApns,
                                              plainHop(std::move(completion)));
}

// ---- account and moderation ----

void QorNetworkController::getMetaData(QorCompletion completion) {
  RequestManager::shared().performPostRequest(urlFor("users/getMetaData"), {}, HttpMethod::get, std::nullopt, kApns,
                                              metadataHop(std::move(completion)));
}

void QorNetworkController::updateMetaData(const std::optional<std::vector<MetaData>>& metaData,
                                          QorCompletion completion) {
  // Starts as an object so that absent metadata still gives the body {} and not null.
  model::Json body = model::Json::object();
  if (metaData)
    for (const auto& [k, v] : firstThreeMetaData(*metaData)) body[k] = v;
  RequestManager::shared().performPostRequest(urlFor("users/updateMetaData"), {}, HttpMethod::put, body, kApns,
                                              metadataHop(std::move(completion)));
}

// The reported messages travel as JSON text inside the JSON body: "data" is a string that the
// receiver has to parse again.
void QorNetworkController::reportMessage(const ReportMessage& report, QorCompletion completion) {
  std::string data;
  try {
    // The ordered type writes the keys in the order given here; plain nlohmann::json would sort
    // them by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : report.data)
      list.push_back({{"msgId", d.msgId}, {"message", d.message}, {"msgType", d.msgType},
                      {"filename", d.filename}, {"timestamp", d.timestamp}, {"publisherId", d.publisherId}});
    data = list.dump();
  } catch (const std::exception& e) {
    // dump() throws on text that is not valid UTF-8. The caller then hears of it on its own
    // thread, before this call returns, and nothing is sent.
    completeNow(completion, QorError::data_not_available(e.what(), ErrorCode::INVALID_DATA));
    return;
  }
  // Only "singlechat" is renamed, to "chat"; other chat types pass unchanged.
  const model::Json body = {{"from", report.from},
                            {"to", report.to},
                            {"chatType", report.chatType == "singlechat" ? std::string("chat") : report.chatType},
                            {"data", data}};
  RequestManager::shared().performReportRequest(urlFor("moderation/report"), tokenHeader(), HttpMethod::post, body,
                                                plainHop(std::move(completion)));
}

void QorNetworkController::syncContacts(bool contactPermission, const std::vector<ContactInfo>& addContacts,
                                        const std::vector<ContactInfo>& deleteContacts, bool forceDelete,
                                        QorCompletion completion) {
  // Both lists are in the body even when empty. The completion gets no main-thread hop here.
  const model::Json body = {{"addContacts", contactList(addContacts)},
                            {"deleteContacts", contactList(deleteContacts)},
                            {"forceDelete", forceDelete},
                            {"contactPermission", contactPermission}};
  RequestManager::shared().performContactSyncRequest(urlFor("contacts/syncContactsNew"), tokenHeader(),
                                                     HttpMethod::post, body, std::move(completion));
}

// A DELETE sent through performPostRequest, unlike the other "media/" deletions; the status
// "profile" selects the image.
void QorNetworkController::removeProfileImage(QorCompletion completion) {
  const model::Json body = {{"status", "profile"}};
  RequestManager::shared().performPostRequest(urlFor("media/"), tokenHeader(), HttpMethod::del, body, kApns,
                                              plainHop(std::move(completion)));
}

void QorNetworkController::sendContactUsInfo(const std::string& title, const std::string& description,
                                             QorCompletion completion) {
  // Only zero-length text is refused; a title of blanks is sent.
  if (title.empty() || description.empty()) {
    completeNow(completion, QorError::fields_empty("Title or Description is Empty", ErrorCode::FIELDS_EMPTY));
    return;
  }
  const model::Json body = {{"description", description}, {"title", title}};
  RequestManager::shared().performFeedbackRequest(urlFor("moderation/feedback"), tokenHeader(), HttpMethod::post,
                                                  body, plainHop(std::move(completion)));
}

void QorNetworkController::deleteMyAccount(const std::string& reason, const std::string& feedback,
                                           QorCompletion completion) {
  // Only the reason is required. Empty feedback is sent as an empty string.
  if (reason.empty()) {
    completeNow(completion, QorError::fields_empty("Reason can't be Empty", ErrorCode::FIELDS_EMPTY));
    return;
  }
  const model::Json body = {{"feedback", feedback}, {"reason", reason}};
  RequestManager::shared().performDeleteAccountRequest(urlFor("users/deleteMyAccount"), tokenHeader(),
                                                       HttpMethod::post, body, plainHop(std::move(completion)));
}

void QorNetworkController::getUsersList(int pageNo, int pageSize, const std::string& search,
                                        const std::optional<MetaDataUserList>& metaData, QorCompletion completion) {
  // The search text goes out as "name". The metadata filter adds its key and its values together
  // or not at all.
  model::Json parameters = {{"name", search}, {"page", pageNo}, {"size", pageSize}};
  if (metaData) {
    parameters["metadataKey"] = metaData->key;
    parameters["metadataValues"] = metaData->value;
  }
  RequestManager::shared().performUserListRequest(parameters, tokenHeader(), plainHop(std::move(completion)));
}

// ---- pushed messages ----

std::optional<std::int64_t> lastMessageDateTime(const std::string& stored) {
  // The whole text must be one finite number, whose fraction is cut: "1700.9" gives 1700, while
  // "", "12x", "0.4" and "inf" give none.
  double value = 0;
  const char* begin = stored.data();
  const char* end = begin + stored.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  // Zero counts as no time. The bound lies just under the largest 64-bit integer, about 9.22e18,
  // because casting a double beyond the range would be undefined.
  if (truncated == 0 || std::fabs(truncated) > 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

void QorNetworkController::sendMessageReceivedStatusApiService(const std::optional<AnyDict>& userInfo,
                                                               std::function<void(ResultDict)> completion) {
  const std::string messageId = anyText(userInfo, "message_id");
  const std::string fromUser = anyText(userInfo, "from_user");
  const std::string sentFrom = anyText(userInfo, "sent_from");
  // Only a missing or non-text type falls back to "chat"; a present but empty one is sent as it
  // is.
  const std::string chatType = hasText(userInfo, "chat_type") ? anyText(userInfo, "chat_type") : "chat";
  const std::string myJid = QorDefaults::myJid();
  const bool group = chatType == "normal";
  // The user's own jid stands as "messageFrom", since it is this user who reports the receipt.
  model::Json body = {{"messageId", messageId}, {"messageFrom", myJid}, {"offline", true}};
  if (group) {
    body["messageTo"] = sentFrom;
    body["chatType"] = "normal";
    body["carbon"] = sentFrom == myJid;
    body["groupId"] = fromUser.substr(0, fromUser.find('@'));
  } else {
    body["messageTo"] = fromUser;
    body["chatType"] = chatType;
    body["carbon"] = fromUser == myJid;
  }
  if (const auto last = lastMessageDateTime(QorDefaults::lastMessageTime())) {
    body["lastMessageDateTime"] = *last;
  } else {
    // The key is sent as null, not left out, when no usable time is stored.
    body["lastMessageDateTime"] = nullptr;
  }
  body["deviceId"] = QorUtils::getDeviceID();
  // The completion runs on the client's thread and gets only a result, never the error. On failure
  // "messageContent" is an empty string; on success it is the client's stored value with its own
  // type, or absent if there was none. A caller therefore has to check the type before reading it.
  RequestManager::shared().performPushPostRequest(
      urlFor("users/delivered"), tokenHeader(), HttpMethod::put, body,
      [completion = std::move(completion)](bool success, std::optional<QorError>, ResultDict dict) {
        ResultDict result;
        if (!success) {
          restLog("#push-api Delivered Api Error");
          result.set("messageContent", std::string());
        } else if (const auto* raw = dict.raw("messageContent")) {
          result.set("messageContent", *raw);
        }
        if (completion) completion(result);
      });
}

}  // namespace quorvane::account
