// Arbitrary bytes as the body of a REST answer, at a 2xx status and at an error status: the answer
// handlers (the general envelope, deletion, contact sync, the "Failed Response" posts, the profile
// upload, the user list) each reach one outcome or ask for a renewal, and never fail otherwise; the
// pushed-message records (the delivered-status answer's objects) are read or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/push_message_reader.h"
#include "account/rest_answer.h"

using namespace quorvane;
using namespace quorvane::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const long status : {200L, 401L}) {
    net::HttpResult result;
    result.response.status = status;
    result.response.body.assign(reinterpret_cast<const char*>(data), size);
    if (status >= 400) result.failure = net::HttpFailure::http;
    for (const bool anyStatus : {false, true}) {
      const RestAnswer answer = RestAnswer::from(result, anyStatus);
      (void)handlePostAnswer(answer, std::nullopt);
      (void)handleDeletionAnswer(answer);
      (void)handleContactSyncAnswer(answer);
      (void)handleFailedResponseAnswer(answer);
      (void)handleUploadAnswer(answer);
      (void)handleUserListAnswer(answer, 1);
      const model::Json& list = answer.body.is_object() && answer.body.contains("data") ? answer.body["data"] : answer.body;
      (void)processMessageData(list);
      for (const auto& entry : list.is_array() ? list : model::Json::array()) {
        (void)userDataFromEntry(entry);
        (void)processMessageData(entry);
      }
    }
  }
  return 0;
}
