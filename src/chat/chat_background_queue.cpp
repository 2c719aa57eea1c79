/*
 * Gets the serial queue from the platform layer.
 */
#include "chat/chat_background_queue.h"

namespace quorvane {

// Nothing is cached here; each call asks by name.
platform::DispatchQueue& chatBackgroundQueue() { return platform::DispatchQueue::serial(kChatBackgroundQueue); }

}  // namespace quorvane
