// The translation service's answer records: which keys are required, how absent values are
// written, null entries of the language list, and full answers as the service sends them.
#include "json_rules.h"
#include "quorvane/translation_records.h"

using namespace quorvane;
using namespace modeltest;

namespace {

// Holds the three shapes an entry can have: complete, null, and without a name. The null stands in
// the middle so that dropping it would shift the entry after it.
const json kLanguages = json::parse(R"({"data":{"languages":[{"language":"fr","name":"French"},null,{"language":"de"}]}})");
// The second translation has no detected source language, so one answer covers both the present
// and the absent case.
const json kTranslation = json::parse(
    R"({"data":{"translations":[{"translatedText":"bonjour","detectedSourceLanguage":"en"},{"translatedText":"salut"}]}})");

}  // namespace

TEST(TranslationRecords, KeyRules) {
  using O = Absent;
  checkRules<LanguageSelection>(json{{"language", "fr"}, {"name", "French"}}, LanguageSelection{},
                                {{"language", O::omitted, A, F, 1}, {"name", O::omitted, A, F, true}});
  // The two lists, languages here and translations below, are the required keys in these records;
  // the objects around them and the fields inside them are optional. Each table runs on the
  // matching piece of the two sample answers, from the innermost record outwards.
  checkRules<Datas>(kLanguages["data"], Datas{}, {{"languages", O::notOptional, F, F, "fr"}});
  checkRules<LanguagesSupported>(kLanguages, LanguagesSupported{}, {{"data", O::omitted, A, F, json::array()}});
  checkRules<Translations>(kTranslation["data"]["translations"][0], Translations{},
                           {{"detectedSourceLanguage", O::omitted, A, F, 2}, {"translatedText", O::omitted, A, F, 2}});
  checkRules<QorData>(kTranslation["data"], QorData{}, {{"translations", O::notOptional, F, F, json::object()}});
  checkRules<Root>(kTranslation, Root{}, {{"data", O::omitted, A, F, "x"}});
}

TEST(TranslationRecords, LanguageListKeepsNullEntriesInPlace) {
  const auto list = decodeJson<LanguagesSupported>(kLanguages.dump());
  ASSERT_TRUE(list && list->data);
  const auto& langs = list->data->languages;
  // Three, not two: the null counts as an entry. Users of the list must test each entry before
  // reading it, since position 1 holds an empty optional.
  ASSERT_EQ(langs.size(), 3u);
  EXPECT_EQ(langs[0]->language, "fr");
  EXPECT_EQ(langs[0]->name, "French");
  EXPECT_FALSE(langs[1].has_value());
  EXPECT_EQ(langs[2]->language, "de");
  EXPECT_FALSE(langs[2]->name.has_value());
  // Written back, the null entry stays null and the absent name is left out.
  EXPECT_EQ(encoded(*list), json::parse(R"({"data":{"languages":[{"language":"fr","name":"French"},null,{"language":"de"}]}})"));
}

TEST(TranslationRecords, EntriesOfAnotherShapeNameTheirPlace) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"data":{"languages":[{"language":"fr"},{"language":7}]}})", "data.languages[1].language"},
      {R"({"data":{"languages":[{"language":"fr"},"de"]}})", "data.languages[1]"},
      {R"({"data":{"translations":[{"translatedText":"x"},{"translatedText":[]}]}})", "data.translations[1].translatedText"},
      {R"({"data":{"translations":null}})", "data.translations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonDecodeError err;
    // Both kinds of answer start with data, so the record to decode into is chosen by looking for
    // the word "languages" in the text. A new row for languages must contain it, or it would be
    // read as a translation answer.
    const bool languages = std::string(c.text).find("languages") != std::string::npos;
    const bool read = languages ? decodeJson<LanguagesSupported>(c.text, &err).has_value()
                                : decodeJson<Root>(c.text, &err).has_value();
    EXPECT_FALSE(read);
    EXPECT_EQ(err.key, c.key);
  }
}

TEST(TranslationRecords, TranslationAnswerKeepsOrderAndUnknownKeysAreIgnored) {
  json answer = kTranslation;
  // Unknown keys are added both deep inside an entry and at the root; neither may disturb the
  // decode.
  answer["data"]["translations"][0]["model"] = "nmt";
  answer["extra"] = {1, 2};
  const auto root = decodeJson<Root>(answer.dump());
  ASSERT_TRUE(root && root->data);
  ASSERT_EQ(root->data->translations.size(), 2u);
  EXPECT_EQ(root->data->translations[0].translatedText, "bonjour");
  EXPECT_EQ(root->data->translations[0].detectedSourceLanguage, "en");
  EXPECT_EQ(root->data->translations[1].translatedText, "salut");
  // The second entry must not inherit "en" from the first; its missing language stays empty.
  EXPECT_FALSE(root->data->translations[1].detectedSourceLanguage);
  // With no data set the key is left out, so the whole answer is an empty object and not
  // {"data":null}.
  EXPECT_EQ(encoded(Root{}), json::object());
}
