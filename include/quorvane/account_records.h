// The account side's records: the push service a device token belongs to, the login record the
// login password is enciphered from, one user of the server's user list, and the user metadata.
// Code: src/account/account_records.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/raw_value.h"

namespace quorvane {

// The push service whose token the host passes at registration. Raw values "fcm" and "apns".
enum class PushServerType { firebase, applePushService };
std::string toRaw(PushServerType value);
template <> std::optional<PushServerType> fromRaw<PushServerType>(std::string_view raw);

// What the login password transformation encodes and enciphers: {"password", "currentTimestamp"}
// (milliseconds since 1970, a whole number). "password" is written as null when absent; reading
// requires a text and a number.
struct LoginData {
  std::optional<std::string> password = std::string();
  double currentTimestamp = 0;

  LoginData() = default;
  LoginData(std::string password, double currentTimestamp)
      : password(std::move(password)), currentTimestamp(currentTimestamp) {}
};

// Milliseconds rounded half away from zero, as LoginData carries them.
double roundedMilliseconds(double milliseconds);

// One user of the server's user list. Texts are "" and isAdminBlocked false where the list entry
// has no value of that type.
struct UserData {
  std::string email;
  std::string image;
  std::string thumbImage;
  std::string mobileNumber;
  std::string nickName;
  std::string status;
  std::string userId;
  bool isAdminBlocked = false;

  UserData(std::string email, std::string image, std::string mobileNumber, std::string nickName,
           std::string status, std::string userId, bool isAdminBlocked, std::string thumbImage)
      : email(std::move(email)),
        image(std::move(image)),
        thumbImage(std::move(thumbImage)),
        mobileNumber(std::move(mobileNumber)),
        nickName(std::move(nickName)),
        status(std::move(status)),
        userId(std::move(userId)),
        isAdminBlocked(isAdminBlocked) {}
};

// One metadata pair of the user. A list of them travels as one JSON object mapping each key to its
// value (a later key replacing an earlier one).
struct MetaData {
  std::string key;
  std::string value;

  MetaData(std::string key, std::string value) : key(std::move(key)), value(std::move(value)) {}
  friend bool operator==(const MetaData&, const MetaData&) = default;
};

// A filter of the user list: users whose metadata `key` holds one of `value`. Travels as the query
// items "metadataKey" and "metadataValues" (one per value) of the user-list request.
struct MetaDataUserList {
  std::string key;
  std::vector<std::string> value;

  MetaDataUserList(std::string key, std::vector<std::string> value) : key(std::move(key)), value(std::move(value)) {}
  friend bool operator==(const MetaDataUserList&, const MetaDataUserList&) = default;
};

}  // namespace quorvane
