// ChatManager: the one-time password, registration (with the wipe when another user registers on
// this device), the user's metadata, hiding and reading the last-seen time and the announcement of
// a changed registration.
#include <algorithm>

#include "account/qor_network_controller.h"
#include "chat/account_answers.h"
#include "account/rest_url.h"
#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/chat_session_clear.h"
#include "core/no_internet.h"
#include "quorvane/any_value.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

// A server's answer handed to the host on the main queue: its dictionary as it is, no error with
// success.
QorCompletion passedOn(QorCompletion completionHandler) {
  return [completionHandler = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                            ResultDict answer) {
    executeOnMainThread([completionHandler, ok, error = std::move(error), answer = std::move(answer)] {
      if (completionHandler) completionHandler(ok, ok ? std::nullopt : error, answer);
    });
  };
}

// An early failure, on the caller's thread.
void failNow(const QorCompletion& completionHandler, const QorError& error) {
  ResultDict data;
  data.setMessage(error.message());
  if (completionHandler) completionHandler(false, error, data);
}

// Offline, or online without a connected and authenticated stream: the no-network answer.
bool answeredNotReady(const QorCompletion& completionHandler) {
  ResultDict data;
  if (handleNoInternet(sharedIsConnected(), data, completionHandler)) return true;
  return handleNoInternet(chatops::streamUsable(), data, completionHandler);
}

// The stored base URL under the library's rule, ending in "/".
bool baseURLConfigured() {
  const std::string url = QorDefaults::baseURL();
  return !url.empty() && url.back() == '/' && account::isAcceptedRestUrl(url);
}

// Every byte an ASCII letter or digit (a byte of a multi-byte character never is). Checked byte by
// byte: a pattern whose "." stops at line breaks would let a text with two of them through.
bool hasOnlyAsciiLettersAndDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string lowerCased(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

namespace accountanswers {

void registerAnswered(const QorCompletion& completionHandler, bool ok, std::optional<QorError> error,
                      ResultDict answer) {
  if (!ok) {
    executeOnMainThread([=] { if (completionHandler) completionHandler(false, error, answer); });
    return;
  }
  answer.set("newLogin", false);
  std::optional<std::string> jid;
  try {
    jid = QorUtils::getMyJid();
  } catch (const QorError& e) {
    chatLog("register: no JID for the stored user name: " + e.description());
  }
  if (jid && *jid != QorDefaults::lastLoginJid()) {
    auto& chat = ChatManager::shared();
    chat.resetQorDefaults();
    sessionclear::resetProfileAndTranslationSettings();
    chat.clearAllTablesInDB();
    sessionclear::deleteMediaFolder();
    answer.set("newLogin", true);
  }
  if (jid && answer.get<AnyDict>("config")) callseams::connectCallServers();
  try {
    ChatManager::shared().initialize(QorDefaults::myXmppUsername(), QorDefaults::myXmppPassword(),
                                     QorDefaults::xmppDomain(), QorDefaults::xmppPort());
  } catch (const QorError& e) {
    // The registration stays stored; the host hears that the login did not start.
    chatLog("register: initialize failed: " + e.description());
    executeOnMainThread([=] { if (completionHandler) completionHandler(false, e, answer); });
    return;
  }
  executeOnMainThread([=] { if (completionHandler) completionHandler(true, std::nullopt, answer); });
}

}  // namespace accountanswers

void ChatManager::requestOTPApiService(const std::string& mobileNumber, QorCompletion completionHandler) {
  if (mobileNumber.empty())
    return failNow(completionHandler,
                   QorError::fields_empty(QorConstants::ErrorMessage::fieldsEmpty, ErrorCode::FIELDS_EMPTY));
  ResultDict data;
  if (handleNoInternet(sharedIsConnected(), data, completionHandler)) return;
  account::QorNetworkController::shared().requestOTP(mobileNumber, passedOn(std::move(completionHandler)));
}

void ChatManager::registerApiService(const std::string& userIdentifier, const std::string& deviceToken,
                                     const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                                     const std::optional<std::string>& userType,
                                     const std::optional<std::vector<MetaData>>& metaData,
                                     std::optional<PushServerType> pushServerType, QorCompletion completionHandler) {
  ResultDict data;
  if (handleNoInternet(sharedIsConnected(), data, completionHandler)) return;
  if (userIdentifier.empty())
    return failNow(completionHandler, QorError::fields_empty(QorConstants::ErrorMessage::identifierEmptyValidation,
                                                             ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID));
  if (userIdentifier.find(' ') != std::string::npos)
    return failNow(completionHandler,
                   QorError::invalid_data(QorConstants::ErrorMessage::spaceValidation, ErrorCode::INVALID_DATA));
  if (!hasOnlyAsciiLettersAndDigits(userIdentifier))
    return failNow(completionHandler, QorError::invalid_data(QorConstants::ErrorMessage::specialCharacterValidation,
                                                             ErrorCode::INVALID_DATA));
  if (!baseURLConfigured())
    return failNow(completionHandler,
                   QorError::invalid_data(QorConstants::ErrorMessage::domainUrlValidation, ErrorCode::INVALID_DATA));
  // Only letters and digits are left: nothing to trim, and lower-casing is ASCII.
  account::QorNetworkController::shared().registerUser(
      lowerCased(userIdentifier), deviceToken, voipDeviceToken, isExport, isForceRegister, userType, metaData,
      pushServerType, [completionHandler = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                         ResultDict answer) {
        accountanswers::registerAnswered(completionHandler, ok, std::move(error), std::move(answer));
      });
}

void ChatManager::getMetaData(QorCompletion completionHandler) {
  account::QorNetworkController::shared().getMetaData(passedOn(std::move(completionHandler)));
}

void ChatManager::updateMetaData(const std::optional<std::vector<MetaData>>& metaData,
                                 QorCompletion completionHandler) {
  account::QorNetworkController::shared().updateMetaData(metaData, passedOn(std::move(completionHandler)));
}

void ChatManager::enableDisableHideLastSeen(bool EnableLastSeen, QorCompletion completionHandler) {
  if (answeredNotReady(completionHandler)) return;
  chatops::xmpp().sendIQ(
      chatops::iqs().hideLastSeenIQ(EnableLastSeen ? "1" : "0"),
      [EnableLastSeen, completionHandler = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                         ResultDict answer) {
        executeOnMainThread([=] {
          // Only a confirmed change is stored: a refusal leaves the last confirmed setting.
          if (ok) QorDefaults::setHideLastSeen(EnableLastSeen);
          if (completionHandler) completionHandler(ok, ok ? std::nullopt : error, answer);
        });
      });
}

void ChatManager::getUserLastSeen(const std::string& jid, QorCompletion completionHandler) {
  if (!QorUtils::isValidJid(jid))
    return failNow(completionHandler,
                   QorError::invalid_jid(QorConstants::ErrorMessage::invalidJid, ErrorCode::INVALID_DATA));
  if (answeredNotReady(completionHandler)) return;
  chatops::xmpp().sendIQ(chatops::iqs().getLastSeenIQ(jid), passedOn(std::move(completionHandler)));
}

void ChatManager::sendRegisterUpdate(QorCompletion completionHandler) {
  if (answeredNotReady(completionHandler)) return;
  chatops::xmpp().sendIQ(chatops::iqs().registerUpdateIQ(),
                         [completionHandler = std::move(completionHandler)](bool ok, std::optional<QorError> error,
                                                                           ResultDict answer) {
                           executeOnMainThread([=] { if (completionHandler) completionHandler(ok, error, answer); });
                         });
}

}  // namespace quorvane
