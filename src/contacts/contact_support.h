// Helpers shared by the parts of the contacts facade (contact_manager.cpp, contact_blocking.cpp,
// contact_profile_events.cpp): the store, the stream, the answer shapes and unarchiving.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "quorvane/error.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane::contacts {

using Profiles = std::vector<std::shared_ptr<ProfileDetails>>;

// The roster store of the shared database controller.
RosterManager& roster();
// The XMPP controller of the facades (the chat facade's; a test may have installed its own).
QorXmppController& xmpp();
// Whether the stream is connected and authenticated.
bool streamReady();

Profiles shared(std::vector<ProfileDetails> profiles);
std::shared_ptr<ProfileDetails> shared(std::optional<ProfileDetails> profile);

// Calls the completion now with (false, error, {"message": the error's text}).
void failNow(const QorCompletion& completion, const QorError& error);
// Queues the completion on the main queue with the given answer.
void completeOnMain(QorCompletion completion, bool success, std::optional<QorError> error, ResultDict result);
// Queues (false, data_not_available "Data not available" 807) on the main queue: a successful
// answer without the "data" it must carry.
void completeDataNotAvailable(QorCompletion completion);

// A text under `key` of the "data" dictionary of a profile-image upload's answer
// ("fileToken", "fileTokenThumb").
std::optional<std::string> uploadToken(const ResultDict& answer, const char* key);

// Uploads a profile or group image, then runs `then(token, thumbnail token, completion)` on the
// answer's thread. A failed upload hands its answer to the completion as it came; an answer without
// "fileToken" (or without "fileTokenThumb" when `needsThumbnail`) completes with
// data_not_available 807 on the main queue. The thumbnail token is "" when the answer has none.
using UploadedImageStep = std::function<void(const std::string& token, const std::string& thumbnail, QorCompletion)>;
void uploadImageThen(const std::string& file, bool needsThumbnail, QorCompletion completion, UploadedImageStep then);

// With archiving off, takes the JID's chat out of the archive; with it on, nothing.
void unarchive(const std::string& jid);

}  // namespace quorvane::contacts
