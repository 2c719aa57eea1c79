// The user the library-level tests are signed in as, in one place: me@chat.example ("Me Myself",
// XMPP user name "me") with the tests' profile IV, under a device root the test owns.
//
//   qortest::SignedInUser user(tmp.path());   // applies it for one test
//   ...                                        // the destructor clears every setting and the root
//
// Fixtures hold one in a std::optional (emplace in SetUp, reset in TearDown) or as a member.
#pragma once

#include <filesystem>

#include "platform/locations.h"
#include "quorvane/qor_defaults.h"

namespace qortest {

inline constexpr char kTestDomain[] = "chat.example";
inline constexpr char kTestMyJid[] = "me@chat.example";
inline constexpr char kTestMyUsername[] = "me";
inline constexpr char kTestMyName[] = "Me Myself";
inline constexpr char kTestProfileIV[] = "0123456789abcdef";

class SignedInUser {
 public:
  explicit SignedInUser(const std::filesystem::path& deviceRoot) {
    quorvane::platform::Locations::setDeviceRoot(deviceRoot);
    quorvane::QorDefaults::setXmppDomain(kTestDomain);
    quorvane::QorDefaults::setMyJid(kTestMyJid);
    quorvane::QorDefaults::setMyXmppUsername(kTestMyUsername);
    quorvane::QorDefaults::setMyName(kTestMyName);
    quorvane::QorDefaults::setProfileIV(kTestProfileIV);
  }
  ~SignedInUser() {
    quorvane::QorDefaults::clearAllQorDefaults();
    quorvane::platform::Locations::setDeviceRoot({});
  }
  SignedInUser(const SignedInUser&) = delete;
  SignedInUser& operator=(const SignedInUser&) = delete;
};

}  // namespace qortest
