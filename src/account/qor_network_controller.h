// QorNetworkController: the catalogue of REST endpoints. Each method builds the URL (the base URL
// setting followed by a fixed path), the headers and the parameters, sends through the shared
// RequestManager and hands the outcome on, as a rule one main-queue turn later.
//
// The library keeps one process-wide instance (shared()); the core controller makes one of its own
// and is its delegate. The controller keeps no state: every call reads the settings afresh, so
// any number of calls may be in flight. Reachability is the callers' concern.
//
// "token header" below = "Authorization" with the stored token, besides the adapter's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/account_records.h"
#include "quorvane/contact_info.h"
#include "quorvane/report_message.h"
#include "quorvane/any_value.h"
#include "quorvane/result.h"

namespace quorvane::account {

// A protocol without requirements; the core controller conforms to it.
class QorNetworkControllerDelegate {
 public:
  virtual ~QorNetworkControllerDelegate() = default;
};

class QorNetworkController {
 public:
  static constexpr const char* TAG = "NetworkController";

  static QorNetworkController& shared();
  QorNetworkController() = default;

  std::shared_ptr<QorNetworkControllerDelegate> delegate;

  // ---- registration ----

  // POST "register" {"registerData": Base64(AES(RegisterDetail JSON))} under the key of the login
  // key material and the IV setting; the answer's settings are stored before the completion.
  // (false, unexpected "Encryption Failed" 808) when the body cannot be enciphered.
  void registerUser(const std::string& userIdentifier, const std::string& deviceToken,
                    const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                    const std::optional<std::string>& userType, const std::optional<std::vector<MetaData>>& metaData,
                    std::optional<PushServerType> pushServerType, QorCompletion completion);

  // ---- chat and media ----

  // GET "logout", token header. (success, error, {}).
  void logout(QorCompletion completion);
  // DELETE "media/" {"starredMessage", "toUsers", "status": "deleteMultipleConversation"}; no outcome.
  void deleteConversations(const std::map<std::string, std::string>& toUsers, bool starredMessage);
  // DELETE "media/" {"status": "deleteAllConversation"}; the deletion handler's outcome directly.
  void deleteAllConversation(QorCompletion completion);
  // GET "chat/history?chatType&participant&messageId&direction=backward&size"; the answer object.
  void getChatHistory(const std::string& chatType, const std::string& participant, int size,
                      const std::string& messageId, QorCompletion completion);
  // DELETE "media/" {"status", "fileTokens"}; no outcome.
  void deleteMediaFiles(const std::vector<std::string>& fileTokens, const std::string& status);
  // GET "chat/recent?page&size"; the answer object.
  void getRecentChats(int page, int size, QorCompletion completion);
  // GET "requestotp" with the body {"mobileNumber"}, no header of its own.
  void requestOTP(const std::string& mobileNumber, QorCompletion completion);

  // ---- account and moderation ----

  // GET "users/getMetaData" / PUT "users/updateMetaData" (the first three pairs, a later key
  // replacing an earlier one). "data" = std::vector<MetaData> of the answer's metadata.
  void getMetaData(QorCompletion completion);
  void updateMetaData(const std::optional<std::vector<MetaData>>& metaData, QorCompletion completion);
  // POST "moderation/report", token header; "singlechat" is sent as "chat", "data" as JSON text.
  void reportMessage(const ReportMessage& report, QorCompletion completion);
  // POST "contacts/syncContactsNew", token header; "data" = std::vector<ContactInfo> (live contacts).
  void syncContacts(bool contactPermission, const std::vector<ContactInfo>& addContacts,
                    const std::vector<ContactInfo>& deleteContacts, bool forceDelete, QorCompletion completion);
  // DELETE "media/" {"status": "profile"}, token header.
  void removeProfileImage(QorCompletion completion);
  // POST "moderation/feedback", token header. Empty title or description: at once (false,
  // fields_empty "Title or Description is Empty" 798).
  void sendContactUsInfo(const std::string& title, const std::string& description, QorCompletion completion);
  // POST "users/deleteMyAccount", token header. Empty reason: at once (false, fields_empty
  // "Reason can't be Empty" 798).
  void deleteMyAccount(const std::string& reason, const std::string& feedback, QorCompletion completion);
  // GET "contacts/userList" (RequestManager::performUserListRequest); a superseded call never
  // completes.
  void getUsersList(int pageNo, int pageSize, const std::string& search,
                    const std::optional<MetaDataUserList>& metaData, QorCompletion completion);

  // ---- pushed messages ----

  // PUT "users/delivered" for a push payload; the completion gets {"messageContent":
  // std::vector<FetchedMessage>} on success, {"messageContent": ""} on failure.
  void sendMessageReceivedStatusApiService(const std::optional<AnyDict>& userInfo,
                                           std::function<void(ResultDict)> completion);
};

// The value sent as "lastMessageDateTime" for the stored last-message time: the text read as a
// decimal and truncated; none for "0", 0 or an unreadable text.
std::optional<std::int64_t> lastMessageDateTime(const std::string& stored);

}  // namespace quorvane::account
