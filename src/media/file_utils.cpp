#include "quorvane/file_utils.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/atomic_file.h"
#include "core/file_encryption.h"
#include "core/file_url.h"
#include "core/safe_path.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Seconds since 1970 of a microsecond count, or no value when it is no date of years 1...9999.
std::optional<std::int64_t> secondsOf(double micros) {
  double seconds = micros / 1000 / 1000;
  if (!std::isfinite(seconds) || seconds < -62135596800.0 || seconds > 253402300799.0) return std::nullopt;
  return std::int64_t(std::floor(seconds));
}

year_month_day utcDay(std::int64_t s) { return year_month_day(floor<days>(sys_seconds(std::chrono::seconds(s)))); }

// Month number since year 0 of the UTC month of a sent time (the current month when it is none).
std::int64_t utcMonthIndex(double micros) {
  auto seconds = secondsOf(micros);
  auto day = seconds ? utcDay(*seconds) : year_month_day(floor<days>(system_clock::now()));
  return std::int64_t(int(day.year())) * 12 + (unsigned(day.month()) - 1);
}

FileUtils::Date utcMonthStart(int year, unsigned month) {
  return sys_days(std::chrono::year(year) / std::chrono::month(month) / 1);
}

// The device's year and month (1...12) at the point.
std::pair<int, unsigned> localMonth(std::time_t t) {
  ::tzset();
  struct tm local {};
  ::localtime_r(&t, &local);
  return {local.tm_year + 1900, unsigned(local.tm_mon + 1)};
}

}  // namespace

std::vector<std::vector<ChatMessage>> FileUtils::groupByMonth(std::vector<ChatMessage> messages) {
  // One pass of distribution: each message's month, the months newest first, each group made at
  // its exact size, then every message moved once into its group, in list order (which keeps the
  // list's order within a month). A message record is large: reading the list front to back keeps
  // those moves streaming through memory, where moving them in sorted order jumps across the whole
  // list for each one, and growing groups one message at a time would move them again and again.
  std::vector<std::int64_t> group(messages.size());  // each message's month, then its group's place
  for (std::size_t i = 0; i < messages.size(); ++i) group[i] = utcMonthIndex(messages[i].messageSentTime);
  std::vector<std::int64_t> months = group;
  std::sort(months.begin(), months.end(), std::greater<>());
  months.erase(std::unique(months.begin(), months.end()), months.end());
  std::vector<std::size_t> sizes(months.size());
  for (auto& g : group) {
    g = std::lower_bound(months.begin(), months.end(), g, std::greater<>()) - months.begin();
    ++sizes[std::size_t(g)];
  }
  std::vector<std::vector<ChatMessage>> out(months.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k].reserve(sizes[k]);
  for (std::size_t i = 0; i < messages.size(); ++i) out[std::size_t(group[i])].push_back(std::move(messages[i]));
  return out;
}

FileUtils::Date FileUtils::monthDate(double fromMicroseconds) {
  auto seconds = secondsOf(fromMicroseconds);
  if (!seconds) return system_clock::now();
  auto day = utcDay(*seconds);
  Date first = utcMonthStart(int(day.year()), unsigned(day.month()));
  auto [year, month] = localMonth(system_clock::to_time_t(first));
  return utcMonthStart(year, month);
}

FileUtils::Date FileUtils::currentMonthDate(Date date) {
  auto [year, month] = localMonth(system_clock::to_time_t(date));
  ::tzset();
  struct tm start {};
  start.tm_year = year - 1900;
  start.tm_mon = int(month) - 1;
  start.tm_mday = 1;
  start.tm_isdst = -1;
  std::time_t t = ::mktime(&start);
  if (t == std::time_t(-1)) return system_clock::now();
  return system_clock::from_time_t(t);
}

std::optional<std::string> FileUtils::writeExportFile(std::string_view text, std::string_view fileName) {
  auto base = QorUtils::getGroupContainerIDPath();
  if (!base || !files::isPlainFileName(fileName)) return std::nullopt;
  auto file = safeJoin(*base, fileName);
  if (!file) return std::nullopt;
  AtomicFileWriter writer(*file);
  if (!writer.write(text) || !writer.commit()) {
    QorLog::DLog("Error", "writing the export file failed");
    return std::nullopt;
  }
  std::error_code ec;
  return fileUrlText(fs::absolute(*file, ec));
}

}  // namespace quorvane
