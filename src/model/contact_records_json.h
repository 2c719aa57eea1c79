// JSON tables of the contacts' small public records: the status texts (ProfileStatus,
// BusyStatus), the report of abusive messages (ReportMessage, ReportMessgeData) and the chat tag
// (ChatTagsModel: texts only when present, "isRecommentedTag" and "memberIdList" always and required).
// Status texts: "id" and "status" only when present, "isCurrentStatus" always and required.
// Reports: every key written and required (one entry without a key fails the whole report).
#pragma once

#include "model/json_fields.h"
#include "quorvane/report_message.h"
#include "quorvane/status_records.h"

namespace quorvane::model {

template <class R>
auto statusTextFields() {
  return std::make_tuple(optionalField("id", &R::id), optionalField("status", &R::status),
                         field("isCurrentStatus", &R::isCurrentStatus));
}

template <>
struct Schema<ProfileStatus> {
  static auto fields() { return statusTextFields<ProfileStatus>(); }
};

template <>
struct Schema<BusyStatus> {
  static auto fields() { return statusTextFields<BusyStatus>(); }
};

template <>
struct Schema<ReportMessgeData> {
  using R = ReportMessgeData;
  static auto fields() {
    return std::make_tuple(field("msgId", &R::msgId), field("message", &R::message), field("msgType", &R::msgType),
                           field("filename", &R::filename), field("timestamp", &R::timestamp),
                           field("publisherId", &R::publisherId));
  }
};

template <>
struct Schema<ReportMessage> {
  using R = ReportMessage;
  static auto fields() {
    return std::make_tuple(field("from", &R::from), field("to", &R::to), field("chatType", &R::chatType),
                           field("data", &R::data));
  }
};

template <>
struct Schema<ChatTagsModel> {
  using R = ChatTagsModel;
  static auto fields() {
    return std::make_tuple(optionalField("tagId", &R::tagId), optionalField("tagname", &R::tagname),
                           optionalField("taginfo", &R::taginfo), field("isRecommentedTag", &R::isRecommentedTag),
                           field("memberIdList", &R::memberIdList), optionalField("currentUserId", &R::currentUserId));
  }
};

}  // namespace quorvane::model
