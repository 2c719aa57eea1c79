// JSON table of the call room record: keys equal the field names; every field is optional, left
// out when absent and read as absent when missing or null; a value that is not a text fails.
#pragma once

#include "model/json_fields.h"
#include "quorvane/group_call_details.h"

namespace quorvane::model {

template <>
struct Schema<GroupCallDetails> {
  using R = GroupCallDetails;
  static auto fields() {
    constexpr auto w = Write::whenSet;
    constexpr auto r = Read::optional;
    return std::make_tuple(
        field("roomId", &R::roomId, w, r), field("groupId", &R::groupId, w, r),
        field("callType", &R::callType, w, r), field("callMode", &R::callMode, w, r),
        field("callTime", &R::callTime, w, r), field("toUser", &R::toUser, w, r),
        field("callFrom", &R::callFrom, w, r), field("startTime", &R::startTime, w, r),
        field("endTime", &R::endTime, w, r), field("callStatus", &R::callStatus, w, r),
        field("sessionStatus", &R::sessionStatus, w, r), field("callID", &R::callID, w, r),
        field("status", &R::status, w, r), field("roomLink", &R::roomLink, w, r),
        field("displayName", &R::displayName, w, r), field("imageUrl", &R::imageUrl, w, r));
  }
};

}  // namespace quorvane::model
