// Arbitrary bytes as a pushed payload, through every reader a push meets before any step acts on
// it: the notification extension's dictionary (PushContext, from the content's JSON text), what a
// message push asks for, the call push's caller, kind and call-check body, the call models, the
// VoIP push's payload text, and the chat-push dictionary the core controller builds from it
// (its values as std::any and back, the chat of a pushed record). Each reader answers for any
// input; the checks below hold whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/state/call_model.h"
#include "calls/state/media_call_model.h"
#include "model/json_any.h"
#include "model/json_object_text.h"
#include "push/push_context.h"
#include "push/push_payload_processor.h"
#include "push/push_payload_reader.h"

using namespace quorvane;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void readCallPush(const model::Json& payload) {
  const std::string caller = MediaCallModel::callerName(payload);
  check(caller.find(':') == std::string::npos);
  const MediaCallModel media(payload);
  check(!media.sessionStatus);
  check(!media.users || media.users->size() == 1);
  (void)CallModel::make(payload);
  (void)push::PushPayloadReader::isAudioCall(payload);
  const model::Json body = push::PushPayloadReader::callCheckBody(payload, "device");
  check(body["payload"].is_object() && body["deviceId"] == "device");
  // The body goes out as JSON text: it must read back as the object it is.
  check(model::parseJsonObject(model::dumpJson(body)).has_value());
}

void readChatPush(const model::Json& payload) {
  AnyDict dictionary;
  for (const auto& [key, value] : payload.items()) {
    dictionary[key] = model::jsonToAny(value);
    check(model::anyToJson(dictionary[key]).is_null() == value.is_null());
  }
  (void)push::PushPayloadProcessor::chatJid(dictionary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  QorLocalNotification content;
  content.userInfoJson = text;
  push::PushContext context(content, [](std::optional<QorLocalNotification>) {});
  const model::Json& userInfo = context.userInfo();
  check(userInfo.is_object());
  // The dictionary is the payload when it is a JSON object, else empty; the VoIP entry reads the
  // same text the same way.
  const auto object = model::parseJsonObject(text);
  check(object ? userInfo == *object : userInfo.empty() || text.empty());
  const auto again = context.userInfoText();
  check(again && model::parseJsonObject(*again).has_value());

  (void)push::PushPayloadReader::messageKind(userInfo);
  readCallPush(userInfo);
  readChatPush(userInfo);

  const auto alert = context.alert("title", "body", push::PushContext::kPlaceholderMessageId, "media_call");
  check(alert && model::parseJsonObject(alert->userInfoJson).has_value());
  return 0;
}
