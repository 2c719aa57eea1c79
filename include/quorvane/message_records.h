// Small records handed to and from the host: receipts, device contacts, search hits, drafts.
// JSON keys equal the field names; every key is required on reading except
// MessageReceipt.profileDetails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/contact_info.h"
#include "quorvane/json_coding.h"
#include "quorvane/profile_details.h"

namespace quorvane {

// The full receipt state of one message for one recipient.
struct DeliveryReceipt {
  std::string receiptId;
  std::string userJid;
  std::string messageId;
  std::string broadcastMessageID;
  double sentTime = 0;
  double acknowledgeTime = 0;
  double receivedTime = 0;
  double seenTime = 0;
};

// One recipient's receipt of one kind, with the recipient's (shared) profile.
struct MessageReceipt {
  std::string messageId;
  double time = 0;
  std::shared_ptr<ProfileDetails> profileDetails;
};

struct SearchMessage {
  std::string chatUserJid;
  std::string messageId;
};

// The unsent draft of one chat with its mention data.
struct UnsentMessage {
  std::string textContent;
  std::vector<std::string> mentionedUsers;
  std::vector<std::string> mentionSearch;
  std::vector<std::int64_t> mentionLocation;
  std::vector<std::int64_t> mentionLength;
};

}  // namespace quorvane
