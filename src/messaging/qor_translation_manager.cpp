// QorTranslationManager: the two requests to the translation service, their answer tables, and
// the guarded language list and delegate slots.
#include "quorvane/qor_translation_manager.h"

#include <chrono>
#include <optional>
#include <utility>

#include "account/rest_answer.h"
#include "account/rest_url.h"
#include "model/translation_json.h"
#include "net/http_client.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

namespace Text = QorConstants::ErrorMessage;

constexpr char kLanguagesPath[] = "/language/translate/v2/languages";
constexpr char kTranslatePath[] = "/language/translate/v2/";
// The answers are small (a language list, one translated text): a larger one fails as too large.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::chrono::seconds kTotalTimeout{60};

// "#translation" debug lines: the request's kind and the status, never a URL, key or text.
void translationLog(const std::string& line) { qorPrint("#translation " + line); }

// The service's base address without its trailing "/"; nothing while the setting is empty or not
// an accepted address (https://, or http:// to a loopback host; no query or fragment).
std::optional<std::string> serviceBase() {
  std::string base = QorDefaults::translationBaseURL();
  if (base.empty()) {
    translationLog("no service address configured");
    return std::nullopt;
  }
  if (base.find_first_of("?#") != std::string::npos || !account::isAcceptedRestUrl(base)) {
    translationLog("service address refused: https:// only (http:// for a loopback host), without a query");
    return std::nullopt;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

net::HttpRequest serviceRequest(net::HttpMethod method, std::string url) {
  net::HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  request.maxBodyBytes = kMaxAnswerBytes;
  request.totalTimeout = kTotalTimeout;
  return request;
}

// An answer sorted by the first row both answer tables share: the request failed when the
// transport failed, the status is not below 500, or the body is not JSON. An empty body of a
// status 200 or 204 is no failure here: the tables read it as an answer that does not decode.
struct SortedAnswer {
  bool failed = false;
  std::string failureDescription;
  long status = 0;
  std::optional<model::Json> body;

  bool succeeded() const { return status == 200 || status == 204; }

  static SortedAnswer from(const net::HttpResult& result) {
    SortedAnswer a;
    a.status = result.response.status;
    const bool answered = result.ok() || result.failure == net::HttpFailure::http;
    if (!answered || a.status < 200 || a.status >= 500) {
      a.failed = true;
      a.failureDescription = account::describeFailure(result);
      return a;
    }
    if (a.succeeded() && result.response.body.empty()) return a;
    try {
      a.body = model::parseJson(result.response.body);
    } catch (const std::exception&) {
      a.failed = true;
      a.failureDescription = account::kBodyNotJson;
    }
    return a;
  }
};

// The languages of a decoded answer; nothing when "data" is missing or an entry is null.
std::optional<std::vector<LanguageSelection>> languagesOf(const std::optional<model::Json>& body) {
  if (!body) return std::nullopt;
  const auto decoded = model::fromJsonValue<LanguagesSupported>(*body);
  if (!decoded || !decoded->data) return std::nullopt;
  std::vector<LanguageSelection> out;
  out.reserve(decoded->data->languages.size());
  for (const auto& entry : decoded->data->languages) {
    if (!entry) return std::nullopt;
    out.push_back(*entry);
  }
  return out;
}

// The first translation's text; nothing when the answer is not a Root with data, has no
// translation, or its first one carries no "translatedText".
std::optional<std::string> translatedTextOf(const std::optional<model::Json>& body) {
  if (!body) return std::nullopt;
  const auto decoded = model::fromJsonValue<Root>(*body);
  if (!decoded || !decoded->data || decoded->data->translations.empty()) return std::nullopt;
  return decoded->data->translations.front().translatedText;
}

}  // namespace

QorTranslationManager& QorTranslationManager::shared() {
  static QorTranslationManager* manager = new QorTranslationManager();  // lives for the process
  return *manager;
}

std::vector<LanguageSelection> QorTranslationManager::supportedLanguagesArray() const {
  std::lock_guard lock(mutex_);
  return supportedLanguagesArray_;
}

void QorTranslationManager::setSupportedLanguagesArray(std::vector<LanguageSelection> languages) {
  std::lock_guard lock(mutex_);
  supportedLanguagesArray_ = std::move(languages);
}

std::shared_ptr<QorTranslationManagerDelegate> QorTranslationManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void QorTranslationManager::setDelegate(std::shared_ptr<QorTranslationManagerDelegate> delegate) {
  std::shared_ptr<QorTranslationManagerDelegate> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(delegate_, std::move(delegate));
  }
  // The previous delegate goes away outside the lock.
}

void QorTranslationManager::supportedTranslationLanguages(const std::string& /*TargetLanguageCode*/,
                                                          const std::string& apiKey, LanguagesCompletion complete) {
  auto finish = [complete = std::move(complete)](std::vector<LanguageSelection> languages, bool success,
                                                 std::string message) {
    if (complete) complete(std::move(languages), success, std::move(message));
  };
  const auto base = serviceBase();
  if (!base) {
    executeOnMainThread([finish] { finish({}, false, Text::translationNotConfigured); });
    return;
  }
  // The names always come in English: the language argument is not sent.
  auto request = serviceRequest(net::HttpMethod::get,
                                account::withQuery(*base + kLanguagesPath, {{"target", "en"}, {"key", apiKey}}));
  net::HttpClient::shared().send(std::move(request), platform::DispatchQueue::main(),
                                 [this, finish](net::HttpResult result) {
                                   translationLog("GET languages " + std::to_string(result.response.status));
                                   const auto answer = SortedAnswer::from(result);
                                   if (answer.failed) return finish({}, false, answer.failureDescription);
                                   if (!answer.succeeded()) return finish({}, false, Text::unknownError);
                                   auto languages = languagesOf(answer.body);
                                   if (!languages) return finish({}, false, Text::jsonDecodeFailure);
                                   // Each list replaces the last one, so no language is kept twice.
                                   setSupportedLanguagesArray(*languages);
                                   finish(std::move(*languages), true, "");
                                 });
}

void QorTranslationManager::languageTransalation(const std::string& jid, const std::string& messageId,
                                                 const std::string& QueryString, const std::string& targetLanguageCode,
                                                 const std::string& apiKey, TranslationCompletion complete) {
  auto finish = [complete = std::move(complete)](std::string text, bool success, std::string message) {
    if (complete) complete(std::move(text), success, std::move(message));
  };
  const auto base = serviceBase();
  if (!base) {
    executeOnMainThread([finish] { finish(failedText, false, Text::translationNotConfigured); });
    return;
  }
  auto request = serviceRequest(net::HttpMethod::post, *base + kTranslatePath);
  request.setBody(account::queryText({{"key", apiKey},
                                      {"q", QueryString},
                                      {"target", targetLanguageCode},
                                      {"format", "text"}}),
                  "application/x-www-form-urlencoded");
  net::HttpClient::shared().send(
      std::move(request), platform::DispatchQueue::main(), [this, jid, messageId, finish](net::HttpResult result) {
        translationLog("POST translate " + std::to_string(result.response.status));
        const auto answer = SortedAnswer::from(result);
        if (answer.failed) return finish(failedText, false, Text::urlRequestFailure);
        const auto text = answer.succeeded() ? translatedTextOf(answer.body) : std::nullopt;
        if (!text) return finish(failedText, false, Text::translationFailed);
        if (auto d = delegate()) d->updateTranslateMessage(jid, messageId, *text);
        finish(*text, true, "");
      });
}

}  // namespace quorvane
