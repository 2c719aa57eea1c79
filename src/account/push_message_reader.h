// The answer of the delivered-status request: the pushed message itself, or the list of messages
// waiting for this user with each sender's profile card, as time-ordered fetched-message records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/rest_answer.h"
#include "model/json_fields.h"
#include "quorvane/profile_details.h"

namespace quorvane::account {

struct FetchedMessage {
  std::string messageId;
  std::string messageContent;  // as received (still enciphered)
  std::string messageFromJid;
  double messageTime = 0;
  std::string messageToJid;
  std::optional<std::string> groupJid;
  std::shared_ptr<ProfileDetails> profileDetails;
};

// One message object; none when "messageContent", "messageId", "messageFrom", "messageTo" (texts)
// or "messageTime" (a number) is missing or of another type.
std::optional<FetchedMessage> processMessageData(const model::Json& message);

// The answer handler: on success {"messageContent": std::vector<FetchedMessage>} sorted by
// messageTime (stable). Sets the offlineParam setting to false for every JSON object answer.
RestOutcome handlePushAnswer(const RestAnswer& answer);

}  // namespace quorvane::account
