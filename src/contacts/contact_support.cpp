/*
 * Gives the contacts code one way to reach the roster and the stream, to answer completions and to
 * upload images. Failures are answered either at once through failNow or on the main thread
 * through completeOnMain. uploadImageThen builds on these: it checks the upload's answer and
 * either completes with an error or hands the completion on to the next step.
 */
#include "contacts/contact_support.h"

#include "xmpp/qor_xmpp_controller.h"
#include "contacts/contact_rest_calls.h"
#include "database/qor_database_controller.h"
#include "quorvane/any_value.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "contacts/chat_archive.h"

namespace quorvane::contacts {

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

QorXmppController& xmpp() { return QorXmppController::current(); }

bool streamReady() { return xmpp().chatConnectionManager().isConnectedAndAuthenticated(); }

// Keeps the order and moves each profile into its own shared object.
Profiles shared(std::vector<ProfileDetails> profiles) {
  Profiles out;
  out.reserve(profiles.size());
  for (auto& p : profiles) out.push_back(std::make_shared<ProfileDetails>(std::move(p)));
  return out;
}

// An absent profile becomes a null pointer, so callers can test the result directly.
std::shared_ptr<ProfileDetails> shared(std::optional<ProfileDetails> profile) {
  return profile ? std::make_shared<ProfileDetails>(std::move(*profile)) : nullptr;
}

// Runs on the caller's thread before returning, so the caller should hold no lock that the
// completion might need.
void failNow(const QorCompletion& completion, const QorError& error) {
  if (completion) completion(false, error, ResultDict().setMessage(error.message()));
}

void completeOnMain(QorCompletion completion, bool success, std::optional<QorError> error, ResultDict result) {
  // An empty completion is dropped here, before a task is queued for it.
  if (!completion) return;
  executeOnMainThread([completion = std::move(completion), success, error = std::move(error),
                       result = std::move(result)]() mutable { completion(success, std::move(error), std::move(result)); });
}

void completeDataNotAvailable(QorCompletion completion) {
  const auto error = QorError::data_not_available(QorConstants::ErrorMessage::dataNotAvailable,
                                                  ErrorCode::DATA_NOT_AVAILABLE);
  completeOnMain(std::move(completion), false, error, ResultDict().setMessage(error.message()));
}

std::optional<std::string> uploadToken(const ResultDict& answer, const char* key) {
  const auto* data = answer.data<AnyDict>();
  if (!data) return std::nullopt;
  const auto it = data->find(key);
  if (it == data->end()) return std::nullopt;
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // token that is not a std::string counts as missing.
  if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
  return std::nullopt;
}

// The completion is moved along exactly one path; once `then` runs, that step is responsible for
// calling it.
void uploadImageThen(const std::string& file, bool needsThumbnail, QorCompletion completion, UploadedImageStep then) {
  restCalls().uploadProfileImage(file, [needsThumbnail, completion = std::move(completion), then = std::move(then)](
                                           bool ok, std::optional<QorError> error, ResultDict answer) mutable {
    if (!ok) {
      if (completion) completion(false, std::move(error), std::move(answer));
      return;
    }
    const auto token = uploadToken(answer, "fileToken");
    const auto thumbnail = uploadToken(answer, "fileTokenThumb");
    // With only "fileToken" in the answer, a call that needs no thumbnail goes on with an empty
    // thumbnail text, while one that needs it ends here.
    if (!token || (needsThumbnail && !thumbnail)) return completeDataNotAvailable(std::move(completion));
    then(*token, thumbnail.value_or(""), std::move(completion));
  });
}

void unarchive(const std::string& jid) {
  if (!QorDefaults::isArchivedChatEnabled()) ChatArchive::updateChatsArchiveStatus({jid}, false);
}

}  // namespace quorvane::contacts
