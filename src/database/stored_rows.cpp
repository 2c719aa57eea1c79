/*
 * Holds the constructors that give new rows their generated keys, clock times and current-user
 * values, which the ForReading constructors leave out.
 */
#include "database/stored_rows.h"

#include "database/database_paths.h"
#include "database/time_ordered_id.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

Message::Message()
    : senderJid(database::currentUserJid()),
      messageTime(QorUtils::getTimeInMillis()),
      messageServerTime(QorUtils::getTimeInMillis()),
      senderProfileName(database::currentUserName()) {}

Receipt::Receipt() : receiptId(database::timeOrderedId()) {}

UserStatus::UserStatus() : statusId(ObjectId::generate()) {}

UserBusyStatus::UserBusyStatus() : statusId(ObjectId::generate()) {}

WebLogin::WebLogin() : loginTime(QorUtils::getTimeInMillis()) {}

std::pair<Vcard, UserPrivacy> Vcard::create(const std::string& jid) {
  Vcard card;
  card.jid = jid;
  UserPrivacy privacy;
  privacy.jid = jid;
  // The link is the privacy row's primary key, which is the same JID, so it resolves once the
  // caller has stored both rows.
  card.privacy = jid;
  return {std::move(card), std::move(privacy)};
}

}  // namespace quorvane
