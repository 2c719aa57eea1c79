// A report of abusive messages for the moderation endpoint, and the chat-tag record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"

namespace quorvane {

// One reported message ("ReportMessgeData" is the system's spelling). JSON keys are the field
// names; every key is written and required on reading (an entry without one fails the whole
// report). The report request sends "data" as one text: the JSON list of the entries.
struct ReportMessgeData {
  std::string msgId;
  std::string message;
  std::string msgType;
  std::string filename;
  std::string timestamp;
  std::string publisherId;

  friend bool operator==(const ReportMessgeData&, const ReportMessgeData&) = default;
};

struct ReportMessage {
  std::string from;
  std::string to;
  std::string chatType;
  std::vector<ReportMessgeData> data;

  friend bool operator==(const ReportMessage&, const ReportMessage&) = default;
};

// A chat tag as the host sees it: a named list of member ids (user and group JIDs). JSON keys are
// the field names; absent texts are left out, "isRecommentedTag" and "memberIdList" are always
// written and required on reading. Equal when all six fields are (members in the same order).
struct ChatTagsModel {
  std::optional<std::string> tagId;
  std::optional<std::string> tagname;
  std::optional<std::string> taginfo;
  bool isRecommentedTag = false;
  std::vector<std::string> memberIdList;
  std::optional<std::string> currentUserId;

  friend bool operator==(const ChatTagsModel&, const ChatTagsModel&) = default;
};

}  // namespace quorvane
