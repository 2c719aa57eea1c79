// The answers of the translation service (QorTranslationManager): the language list and the
// translation. JSON keys equal the field names; reading accepts a missing or null optional field
// as absent, and writing leaves absent optional fields out. Code: src/model/translation_json.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvane/json_coding.h"

namespace quorvane {

// One language the service offers.
struct LanguageSelection {
  std::optional<std::string> language;  // the language code ("fr")
  std::optional<std::string> name;      // its display name ("French")
};

// "languages" is required; its entries may be null.
struct Datas {
  std::vector<std::optional<LanguageSelection>> languages;
};

// The answer of the language-list request.
struct LanguagesSupported {
  std::optional<Datas> data;
};

struct Translations {
  std::optional<std::string> detectedSourceLanguage;
  std::optional<std::string> translatedText;
};

// "translations" is required.
struct QorData {
  std::vector<Translations> translations;
};

// The answer of the translation request.
struct Root {
  std::optional<QorData> data;
};

}  // namespace quorvane
