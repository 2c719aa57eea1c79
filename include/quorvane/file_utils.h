// FileUtils: month lists of a chat's media and documents, and the file of an exported chat.
//
// Months: a message belongs to the calendar month (in UTC) of its sent time, whatever the
// device's time zone; lists come newest month first, each keeping the order of its messages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/chat_message.h"

namespace quorvane {

class FileUtils {
 public:
  FileUtils() = delete;

  using Date = std::chrono::system_clock::time_point;

  // One list per month of messageSentTime (microseconds since 1970), newest month first; the
  // messages of a month keep their order. An empty input gives an empty list.
  static std::vector<std::vector<ChatMessage>> groupByMonth(std::vector<ChatMessage> messages);

  // The key of the month of a sent time: the first instant (UTC) of its UTC month, moved into
  // the device's time zone and read back as UTC (on a UTC device: the first instant of the UTC
  // month). The current time for a value that is not a date.
  static Date monthDate(double fromMicroseconds);
  // The first instant of the month that holds `date` in the device's calendar and time zone.
  static Date currentMonthDate(Date date);

  // Writes the text (UTF-8) atomically and owner-only as the file `fileName` directly in the base
  // folder (QorUtils::getGroupContainerIDPath()), replacing a file of that name. Answers the
  // file's absolute "file://" URL text with its path percent-encoded; no value when there is no
  // base folder, the name is not one plain file name (empty, ".", "..", or holding "/" or NUL),
  // or the write fails.
  static std::optional<std::string> writeExportFile(std::string_view text, std::string_view fileName);
};

}  // namespace quorvane
