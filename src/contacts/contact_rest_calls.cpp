/*
 * Supplies the table of REST functions that the contacts code calls, so that a whole table can be
 * swapped at once. restCalls() returns the replacement when one is set and otherwise builds the
 * default table, whose entries pass their arguments on to the shared controllers. The replacement
 * is read and written only under callsMutex.
 */
#include "contacts/contact_rest_calls.h"

#include <mutex>

#include "account/qor_network_controller.h"
#include "account/request_manager.h"

namespace quorvane::contacts {

namespace {

using account::QorNetworkController;

// The shared controllers are looked up when an entry is called, not when the table is built.
RestCalls restClient() {
  RestCalls c;
  c.syncContacts = [](bool permission, const std::vector<ContactInfo>& list, QorCompletion completion) {
    QorNetworkController::shared().syncContacts(permission, list, {}, true, std::move(completion));
  };
  c.uploadProfileImage = [](const std::string& fileUrl, QorCompletion completion) {
    account::RequestManager::shared().uploadProfileImage(fileUrl, std::move(completion));
  };
  c.removeProfileImage = [](QorCompletion completion) {
    QorNetworkController::shared().removeProfileImage(std::move(completion));
  };
  c.deleteMyAccount = [](const std::string& reason, const std::string& feedback, QorCompletion completion) {
    QorNetworkController::shared().deleteMyAccount(reason, feedback, std::move(completion));
  };
  c.sendContactUsInfo = [](const std::string& title, const std::string& description, QorCompletion completion) {
    QorNetworkController::shared().sendContactUsInfo(title, description, std::move(completion));
  };
  c.getUsersList = [](int pageNo, int pageSize, const std::string& search,
                      const std::optional<MetaDataUserList>& metaData, QorCompletion completion) {
    QorNetworkController::shared().getUsersList(pageNo, pageSize, search, metaData, std::move(completion));
  };
  return c;
}

std::mutex callsMutex;  // guards replacement
std::optional<RestCalls> replacement;

}  // namespace

// Returning a copy lets the caller run its request without the lock, and a later replacement does
// not affect a table already handed out.
RestCalls restCalls() {
  {
    std::lock_guard lock(callsMutex);
    if (replacement) return *replacement;
  }
  return restClient();
}

void setRestCallsForTesting(std::optional<RestCalls> calls) {
  std::lock_guard lock(callsMutex);
  replacement = std::move(calls);
}

}  // namespace quorvane::contacts
