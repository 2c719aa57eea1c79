// JSON tables of the web-login records: each key is the field's name, every key required (a
// text) on reading, other keys ignored.
#pragma once

#include "model/json_fields.h"
#include "quorvane/web_login_records.h"

namespace quorvane::model {

template <>
struct Schema<QrCodeInfo> {
  using R = QrCodeInfo;
  static auto fields() {
    return std::make_tuple(field("browser", &R::browser), field("platform", &R::platform), field("token", &R::token));
  }
};

template <>
struct Schema<QrCodeRequest> {
  using R = QrCodeRequest;
  static auto fields() {
    return std::make_tuple(field("username", &R::username), field("password", &R::password),
                           field("socketId", &R::socketId));
  }
};

template <>
struct Schema<QrCodeLoginResponse> {
  using R = QrCodeLoginResponse;
  static auto fields() {
    return std::make_tuple(field("message", &R::message), field("public_key", &R::public_key),
                           field("statusCode", &R::statusCode));
  }
};

}  // namespace quorvane::model
