// QorTranslationManager: the host's way to the outside translation service. It asks the service
// for the languages it offers and translates the text of a stored message; a translation is
// written onto the message and reported to the host (MessageEventsDelegate::onMessageTranslated)
// by ChatManager, the manager's delegate from the moment ChatManager::shared() is made.
//
//   QorDefaults::setTranslationBaseURL("https://translate.example.com");  // once
//   QorTranslationManager::shared().languageTransalation(
//       chatJid, messageId, message.messageTextContent, "fr", apiKey,
//       [](std::string text, bool ok, std::string message) { ... });
//
// - The service lives at QorDefaults::translationBaseURL() (https://, or http:// for a loopback
//   host). While that setting is empty or not such an address, both requests send nothing and
//   answer failure with "Translation service is not configured".
// - The host's API key travels with every request as the service wants it (in the query of the
//   language list, in the form body of a translation), always over verified TLS; the library
//   never stores or logs it, nor any request URL with its query.
// - Each completion is called exactly once, on the main queue.
// Code: src/messaging/qor_translation_manager.cpp.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/translation_records.h"

namespace quorvane {

// Receives each successful translation, on the main queue, before the request's completion.
class QorTranslationManagerDelegate {
 public:
  virtual ~QorTranslationManagerDelegate() = default;
  virtual void updateTranslateMessage(const std::string& jid, const std::string& messageId,
                                      const std::string& translatedText) = 0;
};

class QorTranslationManager {
 public:
  // The text a failed translation completes with.
  static constexpr char failedText[] = "failed";

  // (languages, success, message text)
  using LanguagesCompletion = std::function<void(std::vector<LanguageSelection>, bool, std::string)>;
  // (translated text or "failed", success, message text)
  using TranslationCompletion = std::function<void(std::string, bool, std::string)>;

  // The one instance, made on first use, alive for the process.
  static QorTranslationManager& shared();

  QorTranslationManager(const QorTranslationManager&) = delete;
  QorTranslationManager& operator=(const QorTranslationManager&) = delete;

  // The languages of the last successful language list (empty before). Any thread.
  std::vector<LanguageSelection> supportedLanguagesArray() const;
  void setSupportedLanguagesArray(std::vector<LanguageSelection> languages);
  // Held strongly. Any thread.
  std::shared_ptr<QorTranslationManagerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<QorTranslationManagerDelegate> delegate);

  // Asks the service for its languages, named in English: the request always sends "target" =
  // "en", whatever TargetLanguageCode says. Completes with:
  //   the languages (they replace supportedLanguagesArray), true, ""           status 200/204, decoded
  //   {}, false, "Json decode failure"      status 200/204: no body, no "data", a null entry, or not the answer's form
  //   {}, false, "unknown Error"            any other status below 500 with a JSON body
  //   {}, false, a description of the failure   transport failure, status 500 or more, a body that is not JSON
  //   {}, false, "Translation service is not configured"   no usable base address (nothing sent)
  void supportedTranslationLanguages(const std::string& TargetLanguageCode, const std::string& apiKey,
                                     LanguagesCompletion complete);

  // Translates QueryString into targetLanguageCode (the service detects the source language).
  // On success, first the delegate's updateTranslateMessage(jid, messageId, text), then
  // complete(text, true, ""); only the first entry of the answer's translations counts. Failures
  // complete ("failed", false, text) and touch nothing:
  //   "URLRequest failure"                      transport failure, status 500 or more, a body that is not JSON
  //   "Translation failed, please check inputs" any other status; or 200/204 without a body, not in
  //                                             the answer's form, with no translation or no "translatedText"
  //   "Translation service is not configured"   no usable base address (nothing sent)
  void languageTransalation(const std::string& jid, const std::string& messageId, const std::string& QueryString,
                            const std::string& targetLanguageCode, const std::string& apiKey,
                            TranslationCompletion complete);

 private:
  QorTranslationManager() = default;
  ~QorTranslationManager() = default;

  mutable std::mutex mutex_;  // guards the two members below
  std::vector<LanguageSelection> supportedLanguagesArray_;
  std::shared_ptr<QorTranslationManagerDelegate> delegate_;
};

}  // namespace quorvane
