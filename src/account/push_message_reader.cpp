/*
 * Turns the server's answer about pushed messages into fetched-message records. handlePushAnswer
 * checks the answer's status, decides between a list and a single message, and passes each object
 * to processMessageData, which completes the jids and adds the sender's profile card. A broken
 * envelope fails the whole answer, while a message object that lacks a required field is just left
 * out. The message content is copied as received.
 */
#include "account/push_message_reader.h"

#include <algorithm>

#include "account/json_members.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::account {

namespace {

const std::string* text(const model::Json& object, const char* key) { return textMember(object, key); }

// Turns an exception from getJid into none, so one bad id cannot abort the reading of the whole
// answer.
std::optional<std::string> jidOf(const std::string& id) {
  try {
    return QorUtils::getJid(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An id with '@' is taken as a complete jid; one that cannot be converted stays as it came, so the
// record keeps some address.
std::string completedJid(const std::string& id) {
  if (id.find('@') != std::string::npos) return id;
  return jidOf(id).value_or(id);
}

// Needs both username and nickname, else there is no card. The opening step takes the raw
// username, not the jid built from it. Image and status are copied as they come, or set to empty
// text.
std::shared_ptr<ProfileDetails> profileCard(const model::Json& card) {
  const auto* username = text(card, "username");
  const auto* nickname = text(card, "nickname");
  if (!username || !nickname) return nullptr;
  const auto jid = jidOf(*username);
  if (!jid) return nullptr;
  const std::string iv = QorDefaults::profileIV();
  const auto open = [&](const std::string& value) { return QorEncryption::encryptDecryptData(*username, value, false, iv); };
  auto profile = std::make_shared<ProfileDetails>(*jid);
  profile->name = open(*nickname);
  if (const auto* email = text(card, "email")) profile->email = open(*email);
  if (const auto* mobile = text(card, "mobilenumber")) profile->mobileNumber = open(*mobile);
  const auto* image = text(card, "image");
  profile->image = image ? *image : "";
  const auto* status = text(card, "status");
  profile->status = status ? *status : "";
  return profile;
}

RestOutcome notAvailable() { return RestOutcome::failure(dataNotAvailable()); }

RestOutcome messages(std::vector<FetchedMessage> list) {
  ResultDict dict;
  dict.set("messageContent", std::move(list));
  return RestOutcome::done(true, std::nullopt, std::move(dict));
}

}  // namespace

std::optional<FetchedMessage> processMessageData(const model::Json& message) {
  const auto* content = text(message, "messageContent");
  const auto* id = text(message, "messageId");
  const auto* from = text(message, "messageFrom");
  const auto* to = text(message, "messageTo");
  const auto* time = member(message, "messageTime");
  if (!content || !id || !from || !to || !time || !time->is_number()) return std::nullopt;
  const auto* carbonValue = member(message, "carbon");
  const bool carbon = carbonValue && carbonValue->is_boolean() && carbonValue->get<bool>();
  FetchedMessage record;
  record.messageId = *id;
  record.messageContent = *content;
  record.messageTime = time->get<double>();
  // A non-empty "sentFrom" marks a group message: "g1" gives "g1@mix." followed by the XMPP
  // domain.
  if (const auto* sentFrom = text(message, "sentFrom"); sentFrom && !sentFrom->empty())
    record.groupJid = *sentFrom + "@mix." + QorDefaults::xmppDomain();
  record.messageFromJid = completedJid(*from);
  record.messageToJid = completedJid(*to);
  // With carbon set the two sides trade places: from "a" to "b" is recorded as from b's jid to
  // a's.
  if (carbon) std::swap(record.messageFromJid, record.messageToJid);
  if (const auto* card = member(message, "vcardDetails"); card && card->is_object()) record.profileDetails = profileCard(*card);
  return record;
}

RestOutcome handlePushAnswer(const RestAnswer& answer) {
  if (answer.failed || !answer.body.is_object()) return notAvailable();
  // Runs before the status check, so an answer object that reports an error clears the setting
  // too.
  QorDefaults::setOfflineParam(false);
  const auto& body = answer.body;
  const bool ok = integerMember(body, "status") == 200;
  if (!body.empty() && ok) {
    const auto* data = member(body, "data");
    if (!data || !data->is_object()) return notAvailable();
    // An integer "totalRecords" selects the list form; without it "data" itself is read as one
    // message, and an unreadable one gives success with an empty list.
    if (!data->empty() && integerMember(*data, "totalRecords")) {
      const auto* list = member(*data, "messages");
      if (!list || !list->is_array()) return notAvailable();
      std::vector<FetchedMessage> records;
      for (const auto& m : *list) {
        // A list entry that is no object rejects the whole answer, unlike an object with missing
        // fields.
        if (!m.is_object()) return notAvailable();
        if (auto r = processMessageData(m)) records.push_back(std::move(*r));
      }
      std::stable_sort(records.begin(), records.end(),
                       [](const FetchedMessage& a, const FetchedMessage& b) { return a.messageTime < b.messageTime; });
      return messages(std::move(records));
    }
    std::vector<FetchedMessage> one;
    if (auto r = processMessageData(*data)) one.push_back(std::move(*r));
    return messages(std::move(one));
  }
  if (const auto* message = text(body, "message")) return RestOutcome::failure(dataNotAvailable(*message));
  return notAvailable();
}

}  // namespace quorvane::account
