// The key material of the enciphered login parameters, set at start-up by ChatSDK. Held in
// memory only (never stored, never logged). Safe from any thread.
// Code: src/core/qor_utils_misc.cpp (beside the login-parameter cipher that reads it).
#pragma once

#include <string>

namespace quorvane {

void setLoginKeyMaterial(std::string material);
std::string loginKeyMaterial();

}  // namespace quorvane
