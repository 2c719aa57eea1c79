// The serial queue of web login: the Socket.IO events of every SocketConnection and the login
// state of WebLoginsManager live on it.
#pragma once

namespace quorvane {

inline constexpr char kWebLoginQueue[] = "webLoginQueue";

}  // namespace quorvane
