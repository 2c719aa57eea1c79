// JSON table of the login record: "password" (a text, or null when absent) and "currentTimestamp"
// (a number); both keys required on reading.
#pragma once

#include "model/json_fields.h"
#include "quorvane/account_records.h"

namespace quorvane::model {

template <>
struct Schema<LoginData> {
  using R = LoginData;
  static auto fields() {
    return std::make_tuple(field("password", &R::password), field("currentTimestamp", &R::currentTimestamp));
  }
};

}  // namespace quorvane::model
