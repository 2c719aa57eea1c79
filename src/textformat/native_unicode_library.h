// The Unicode operations of the shared object (text/unicode_library.h) on ICU, and the object's
// one exported function, its factory.
#pragma once

#include "text/unicode_library.h"

namespace quorvane::native {

class NativeUnicodeLibrary final : public UnicodeLibrary {
 public:
  std::vector<std::size_t> characterEnds(std::string_view utf8) const override;
  bool isWhiteSpace(char32_t c) const override;
  bool isDecimalDigit(char32_t c) const override;
  std::string lowercased(std::string_view utf8) const override;
  std::string caseFolded(std::string_view utf8) const override;
  std::string composed(std::string_view utf8) const override;
  std::unique_ptr<DateFormat> longDateFormat() const override;
  std::string formatDate(double millis, const std::string& pattern) const override;
  std::optional<double> parseDate(const std::string& text, const std::string& pattern) const override;
};

}  // namespace quorvane::native

// The factory (kUnicodeLibraryFactoryName): the process's Unicode operations for interface version
// kUnicodeLibraryAbiVersion, null for any other version. The only symbol the object exports.
extern "C" __attribute__((visibility("default"))) const quorvane::UnicodeLibrary* quorvane_unicode_library_v1(
    int abiVersion);
