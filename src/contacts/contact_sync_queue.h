// "contactSyncQueue": the device contact sync's serial queue. Every sync run works there, one after
// the other: the address-book read, the normalising, the roster writes of the server's answer.
// Owner: ContactSyncManager.
#pragma once

namespace quorvane::contacts {

inline constexpr char kContactSyncQueue[] = "contactSyncQueue";

}  // namespace quorvane::contacts
