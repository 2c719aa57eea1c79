// The media records the messaging engine hands across queues. A ChatMessage shares its parts
// between copies, so a record that goes to the host on the main queue, or that a transfer callback
// changes, is first detached: its media part becomes its own. Host calls of the media side go
// through postMediaStatusUpdated, which reads the delegate on the main queue.
#pragma once

#include <memory>

#include "quorvane/chat_message.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"

namespace quorvane::media_record {

// A copy whose media part (when it has one) is not shared with `message`.
inline ChatMessage detached(const ChatMessage& message) {
  ChatMessage copy = message;
  if (message.mediaChatMessage) copy.mediaChatMessage = std::make_shared<MediaChatMessage>(*message.mediaChatMessage);
  return copy;
}

// Posts onMediaStatusUpdated with a detached copy to the main queue (skipped without a delegate).
inline void postMediaStatusUpdated(const ChatMessage& message) {
  executeOnMainThread([copy = detached(message)] {
    if (auto delegate = QorMessenger::shared().messageEventsDelegate()) delegate->onMediaStatusUpdated(copy);
  });
}

}  // namespace quorvane::media_record
