/*
 * Fills Media records and reads Location from JSON. A Location's coordinates are first tried as
 * numbers; if either fails, both are read again as texts through coordinateFromText. A text that
 * does not convert gives 0, while an absent, null or non-text coordinate fails the whole read.
 */
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "model/message_body_json.h"

namespace quorvane {

// The is_uploading argument holds its place in the list but is stored nowhere. The download status
// comes before the upload status, the reverse of the Schema order, and both are int64, so swapped
// arguments still compile.
Media::Media(std::string mid, std::int32_t duration, std::int32_t file_size, std::string file_key,
             std::string file_type, std::string file_url, std::string thumb_image, std::string caption,
             std::string fileName, std::string local_path, std::int64_t mediaDownloadStatus,
             std::int64_t mediaUploadStatus, std::int64_t progressStatus, std::int64_t /*is_uploading*/,
             std::int64_t is_downloaded, std::int64_t webWidth, std::int64_t webHeight, std::int64_t androidWidth,
             std::int64_t androidHeight, std::string audioType)
    : mid(std::move(mid)), duration(duration), file_size(file_size), file_key(std::move(file_key)),
      file_type(std::move(file_type)), file_url(std::move(file_url)), thumb_image(std::move(thumb_image)),
      caption(std::move(caption)), fileName(std::move(fileName)), local_path(std::move(local_path)),
      mediaDownloadStatus(mediaDownloadStatus), mediaUploadStatus(mediaUploadStatus), progressStatus(progressStatus),
      is_downloaded(is_downloaded), webWidth(webWidth), webHeight(webHeight), androidWidth(androidWidth),
      androidHeight(androidHeight), audioType(std::move(audioType)) {}

namespace model {

double coordinateFromText(const std::string& text) {
  // Created once and kept for the life of the process. Under the C locale "12.5" converts whole
  // even where the user's locale expects a decimal comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (text.empty() || text.find('\0') != std::string::npos) return 0;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  // strtod would skip leading white space by itself, so it has to be refused beforehand.
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 0;
  char* end = nullptr;
  const double v = strtod_l(text.c_str(), &end, cLocale);
  // For "12.5x" the end pointer stops at x, short of the text's end, so the result is 0 and not
  // 12.5.
  if (end != text.c_str() + text.size()) return 0;
  return v;
}

Location Codec<Location>::read(const Json& j) {
  if (!j.is_object()) fail("", "wrong type");
  Location out;
  const auto fields = Schema<Location>::fields();
  readField(j, out, std::get<0>(fields));
  try {
    readField(j, out, std::get<1>(fields));
    readField(j, out, std::get<2>(fields));
    return out;
  } catch (const DecodeFailure&) {
    // Numbers did not do: both coordinates must then be texts.
  }
  // Mixed forms are refused: with latitude 1.5 and longitude "2", the number pass fails on
  // longitude, then this finds a number in latitude and fails with "wrong type".
  auto text = [&](const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) fail(key, "missing key");
    if (it->is_null()) fail(key, "missing value");
    if (!it->is_string()) fail(key, "wrong type");
    return coordinateFromText(it->get<std::string>());
  };
  out.latitude = text("latitude");
  out.longitude = text("longitude");
  return out;
}

}  // namespace model
}  // namespace quorvane
