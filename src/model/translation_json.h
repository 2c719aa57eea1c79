// JSON tables of the translation service's answers (quorvane/translation_records.h). Keys equal
// the field names; optional fields are left out when absent and read as absent when missing or
// null; "languages" and "translations" are required.
#pragma once

#include "model/json_fields.h"
#include "quorvane/translation_records.h"

namespace quorvane::model {

template <>
struct Schema<LanguageSelection> {
  using R = LanguageSelection;
  static auto fields() { return std::make_tuple(optionalField("language", &R::language), optionalField("name", &R::name)); }
};

template <>
struct Schema<Datas> {
  using R = Datas;
  static auto fields() { return std::make_tuple(field("languages", &R::languages)); }
};

template <>
struct Schema<LanguagesSupported> {
  using R = LanguagesSupported;
  static auto fields() { return std::make_tuple(optionalField("data", &R::data)); }
};

template <>
struct Schema<Translations> {
  using R = Translations;
  static auto fields() {
    return std::make_tuple(optionalField("detectedSourceLanguage", &R::detectedSourceLanguage),
                           optionalField("translatedText", &R::translatedText));
  }
};

template <>
struct Schema<QorData> {
  using R = QorData;
  static auto fields() { return std::make_tuple(field("translations", &R::translations)); }
};

template <>
struct Schema<Root> {
  using R = Root;
  static auto fields() { return std::make_tuple(optionalField("data", &R::data)); }
};

}  // namespace quorvane::model
