#include "contacts/contact_manager.h"

#include "core/not_built.h"

namespace quorvane {

void ContactManager::getUserProfile(const std::string& jid, bool fetchFromServer, bool saveAsFriend,
                                    QorCompletion completionHandler) {
  seams::notBuiltYet("ContactManager.getUserProfile");
  seams::completeNotAvailable(std::move(completionHandler));
}

}  // namespace quorvane
