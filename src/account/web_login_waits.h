// How long a web login waits for the server: for "id" after getSocketId() (30 s) and for
// "loginStatus" after "qrlogin" (60 s). Tests shorten them. Safe from any thread.
// Code: src/account/web_logins_manager.cpp.
#pragma once

#include <chrono>

namespace quorvane::account {

std::chrono::milliseconds webLoginIdWait();
std::chrono::milliseconds webLoginAnswerWait();
// Both back to their defaults when called with zero.
void setWebLoginWaitsForTesting(std::chrono::milliseconds idWait, std::chrono::milliseconds answerWait);

}  // namespace quorvane::account
