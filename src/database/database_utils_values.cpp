// Value texts of the conversions: the platform's double texts, time texts, Boolean texts, lists.
#include "database/database_utils_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "database/database_utils.h"
#include "quorvane/qor_utils_misc.h"

namespace quorvane {
namespace DatabaseUtils {

// Turns doubles into text and reads times, Booleans and string lists back from their stored forms.
// doubleText marks whole numbers with ".0" or an exponent, while receiptTimeText writes them as
// bare digits and passes the rest to doubleText. Both time readers need the whole text to parse,
// but readTimeText answers 0 on failure where timeValue answers nothing. The functions keep no
// state.
std::string doubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits d.ddd and the exponent e (value = d.ddd x 10^e).
  char buf[64];
  // The sign is dropped here and put back below; 1234.5 gives "1.2345e+03", so digits "12345" and
  // e = 3.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto ePos = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < ePos; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int e = std::atoi(sci.c_str() + ePos + 1);
  const int nd = static_cast<int>(digits.size());

  std::string out = value < 0 ? "-" : "";
  // The platform's decimal exponent k has value = 0.ddd x 10^k, k = e + 1.
  const int k = e + 1;
  // 0.0001 has k = -3 and stays plain, while 0.00001 has k = -4 and becomes "1e-05".
  if (k < -3 || std::fabs(value) > 18014398509481984.0 /* 2^54 */) {
    out += digits[0];
    if (nd > 1) out += "." + digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    std::string ex = std::to_string(std::abs(e));
    if (ex.size() < 2) ex = "0" + ex;
    return out + ex;
  }
  // Three plain layouts: 0.05 (k = -1) pads after the point, 1200 (k = 4) gives "1200.0", and 12.5
  // (k = 2) splits its digits.
  if (k <= 0) return out + "0." + std::string(-k, '0') + digits;
  if (k >= nd) return out + digits + std::string(k - nd, '0') + ".0";
  return out + digits.substr(0, k) + "." + digits.substr(k);
}

std::string receiptTimeText(double value) {
  if (std::isfinite(value) && std::trunc(value) == value) {
    // Large enough for the biggest double, which has 309 digits.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    std::string s(buf, res.ptr);
    return s == "-0" ? "0" : s;
  }
  return doubleText(value);
}

double readTimeText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  const std::string& s = *text;
  if (std::isspace(static_cast<unsigned char>(s[0]))) return 0;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (*begin == '+') ++begin;
  // One leading plus is skipped because from_chars refuses it; "+-5" must then be rejected here,
  // or it would read as -5.
  if (begin == end || *begin == '+' || (*begin == '-' && begin != s.data())) return 0;
  double v = 0;
  auto res = std::from_chars(begin, end, v);
  if (res.ec != std::errc() || res.ptr != end) return 0;
  return v;
}

std::optional<double> timeValue(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars also accepts "inf" and "nan", hence the finite test.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The first character after spaces, one sign and zeros decides: "007" and "yes" are true, "-0" and
// "no" false.
bool platformBoolValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::vector<std::string>> stringList(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return QorUtils::dataToArray<std::string>(*bytes);
}

}  // namespace DatabaseUtils
}  // namespace quorvane
