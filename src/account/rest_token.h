// The one place a new REST token is stored. The chat side's client and the call side's client
// both read QorDefaults::authtoken when they send, so no call-side request carries a token older
// than the chat side's; the listener (the call side, registered when the program starts) mirrors
// the token into the application-group entries the host's notification extension reads.
#pragma once

#include <functional>
#include <string>

namespace quorvane::account {

// Stores `token` as QorDefaults::authtoken, then hands it to the listener (on the caller's
// thread). The token is never logged.
void storeRestToken(const std::string& token);
// Replaces the listener; an empty function removes it.
void setRestTokenListener(std::function<void(const std::string&)> listener);

}  // namespace quorvane::account
