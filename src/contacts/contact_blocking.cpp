// ContactManager: blocking (the block commands of "urn:xmpp:blocking", the two block lists).
#include "contacts/contact_profile_events.h"
#include "contacts/contact_support.h"
#include "core/jid_rules.h"
#include "core/no_internet.h"
#include "quorvane/contact_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using contacts::roster;

void ContactManager::blockUser(const std::string& jid, QorCompletion completionHandler) {
  sendBlocking(true, jid, std::move(completionHandler));
}

void ContactManager::unblockUser(const std::string& jid, QorCompletion completionHandler) {
  sendBlocking(false, jid, std::move(completionHandler));
}

// Serves both directions. A malformed JID is reported first, even when offline; then the network
// is tested, then the stream.
void ContactManager::sendBlocking(bool block, const std::string& jid, QorCompletion completionHandler) {
  ResultDict result;
  if (!jid_rules::isValidJid(jid))
    return contacts::failNow(completionHandler,
                             QorError::invalid_jid(QorConstants::ErrorMessage::invalidJid, ErrorCode::INVALID_DATA));
  if (!NetStatus::shared().isConnected()) return contacts::failNow(completionHandler, noInternetError());
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  std::weak_ptr<ContactProfileEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  auto iq = block ? xmpp.iqManager()->blockUserIQ(jid) : xmpp.iqManager()->unblockUserIQ(jid);
  xmpp.chatConnectionManager().sendIQ(
      std::move(iq), [alive, block, jid, completion = std::move(completionHandler)](
                         bool ok, std::optional<QorError> error, ResultDict reply) mutable {
        if (ok && alive.lock()) roster().setBlockedFlag(jid, false, block);
        contacts::completeOnMain(std::move(completion), ok, ok ? std::nullopt : std::move(error), std::move(reply));
      });
}

void ContactManager::getUsersIBlocked(bool fetchFromServer, QorCompletion completionHandler) {
  getBlockList(false, fetchFromServer, std::move(completionHandler));
}

void ContactManager::getUsersWhoBlockedMe(bool fetchFromServer, QorCompletion completionHandler) {
  getBlockList(true, fetchFromServer, std::move(completionHandler));
}

// Serves both lists. The local branch works offline and calls the completion before returning, on
// the caller's thread; the server branch updates the stored flags first and completes on the main
// thread.
void ContactManager::getBlockList(bool blockedMe, bool fetchFromServer, QorCompletion completionHandler) {
  ResultDict result;
  const char* success =
      blockedMe ? QorConstants::SuccessMessage::blockedMeListFetched : QorConstants::SuccessMessage::blockedListFetched;
  if (!fetchFromServer) {
    result.setMessage(success).setData(contacts::shared(roster().getBlockedContacts(blockedMe)));
    if (completionHandler) completionHandler(true, std::nullopt, std::move(result));
    return;
  }
  if (!NetStatus::shared().isConnected()) return contacts::failNow(completionHandler, noInternetError());
  if (handleNoInternet(contacts::streamReady(), result, completionHandler)) return;
  std::weak_ptr<ContactProfileEvents> alive = events_;
  auto& xmpp = contacts::xmpp();
  auto iq = blockedMe ? xmpp.iqManager()->getBlockedMeListIQ() : xmpp.iqManager()->getBlockListIQ();
  xmpp.chatConnectionManager().sendIQ(
      std::move(iq), [this, alive, blockedMe, completion = std::move(completionHandler)](
                         bool ok, std::optional<QorError> error, ResultDict reply) mutable {
        if (!ok) return contacts::completeOnMain(std::move(completion), false, std::move(error), std::move(reply));
        const auto* listed = reply.data<std::vector<std::string>>();
        if (!listed) {
          if (blockedMe) return contacts::completeDataNotAvailable(std::move(completion));
          // Users I blocked: the answer still clears every flag.
          if (alive.lock()) roster().replaceBlockedFlags({}, false);
          return contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(reply));
        }
        // Copied because `listed` points into the reply, whose data is replaced below.
        const std::vector<std::string> jids = *listed;
        if (!blockedMe && alive.lock()) {
          // Users blocked here with no stored contact: a placeholder, and their profile.
          for (const auto& jid : jids) {
            // A malformed JID is not skipped here but on the next line, where saveTempContact
            // answers null for it, as it does for group addresses.
            if (jid_rules::isValidJid(jid) && roster().contactExists(jid)) continue;
            if (!saveTempContact(jid, "")) continue;
            // The stream may have dropped since the list was requested.
            if (contacts::streamReady())
              contacts::xmpp().chatConnectionManager().sendIQ(contacts::xmpp().iqManager()->getVCardIq(jid));
          }
        }
        // Comes after the placeholders, so that newly met users have a row to flag. The list
        // replaces the old state: with A and B flagged, an answer of B and C leaves B and C.
        if (alive.lock()) roster().replaceBlockedFlags(jids, blockedMe);
        // The host receives stored profiles in place of the plain JIDs. They are read after the
        // flags were replaced, so they show the new state.
        reply.setData(jids.empty() ? contacts::Profiles{} : contacts::shared(roster().getContacts(jids)));
        if (!blockedMe)
          return contacts::completeOnMain(std::move(completion), true, std::nullopt, std::move(reply));
        // The host hears the list before the completion (and the XMPP layer tells it once more after).
        executeOnMainThread([alive, jids, completion = std::move(completion), reply = std::move(reply)]() mutable {
          // Holding the locked pointer keeps the events object alive during the delegate call. If
          // it is gone, the delegate is not told, but the completion still runs.
          if (auto events = alive.lock())
            events->tellHostNow([&](ProfileEventsDelegate& d) { d.usersBlockedMeListFetched(jids); });
          if (completion) completion(true, std::nullopt, std::move(reply));
        });
      });
}

std::pair<std::vector<std::string>, std::vector<std::string>> ContactManager::getBlockedUsers() {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : roster().getBlockedContacts(true))
    if (p.jid) out.first.push_back(*p.jid);
  for (const auto& p : roster().getBlockedContacts(false))
    if (p.jid) out.second.push_back(*p.jid);
  return out;
}

}  // namespace quorvane
