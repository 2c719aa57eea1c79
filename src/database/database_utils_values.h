// DatabaseUtils, value texts: how numbers, times, Booleans and JSON lists are written in and read
// from stored rows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "quorvane/backup_records.h"
#include "quorvane/chat_message.h"
#include "quorvane/group_records.h"
#include "quorvane/message_body.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"
#include "quorvane/recent_chat.h"
#include "quorvane/report_message.h"

namespace quorvane {

namespace DatabaseUtils {

// ---- value texts ----

// The platform's default text of a double: shortest digits that read back as the same value,
// ".0" after a whole value, exponent form ("1e-05", "2e+20") below 1e-4 and above 2^54.
std::string doubleText(double value);
// A receipt time: a whole value without fraction or point ("5"), else doubleText.
std::string receiptTimeText(double value);
// The number a time text holds; 0 for an absent or empty text, one starting with white space, or
// one that is not a number.
double readTimeText(const std::optional<std::string>& text);
// The platform's reading of a text as a Boolean: after leading white space, an optional sign and
// leading zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9.
bool platformBoolValue(const std::string& text);
// A message-time text as a number: the whole text is a finite decimal number; nothing otherwise.
std::optional<double> timeValue(std::string_view text);
// The JSON list of strings in the bytes; absent when there are none or they are not such a list.
std::optional<std::vector<std::string>> stringList(const std::optional<Bytes>& bytes);

}  // namespace DatabaseUtils

}  // namespace quorvane
