// The media settings against a standard suite in a fresh device root, with the cameras and codecs
// given as tables: available and default resolutions, checked stores, the resolution's parts, the
// codec archive, registered defaults that are never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/media/ard_settings_model.h"
#include "platform/locations.h"
#include "platform/settings_suite.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;

// The cameras share one id and leave the position open, because the settings tests look at nothing
// but the sizes. Each size gets one range of 1 to 30 fps.
CallCamera cameraWith(std::vector<std::pair<int, int>> sizes) {
  CallCamera camera{"id", "camera", CallCameraPosition::unspecified, "videotestsrc", {}};
  for (auto [w, h] : sizes) camera.formats.push_back({w, h, {{1, 30}}});
  return camera;
}

// Both lists are captured by value, so the returned model does not depend on the arguments'
// lifetime. The order of `codecs` matters: the first one, VP8 here, is the default codec.
ARDSettingsModel modelWith(std::vector<CallCamera> cameras, std::vector<std::string> codecs = {"VP8", "VP9"}) {
  return ARDSettingsModel([cameras] { return cameras; }, [codecs] { return codecs; });
}

class MediaSettings : public ::testing::Test {
 protected:
  void SetUp() override { platform::Locations::setDeviceRoot(tmp.path()); }
  void TearDown() override { platform::Locations::setDeviceRoot({}); }
  qortest::TempDir tmp;
};

// Sizes from all the cameras are merged and sorted as numbers: 640x360 comes before 1280x720,
// which as text would be the other way round. The default is the first entry of a list of three,
// but the fourth of four and the fifth of five, so adding one camera size can move it from the
// smallest to the largest.
TEST_F(MediaSettings, AvailableAndDefaultResolutions) {
  struct Case {
    const char* what;
    std::vector<CallCamera> cameras;
    std::vector<std::string> available;
    std::optional<std::string> fallback;
  };
  const std::vector<Case> cases{
      {"no camera", {}, {}, std::nullopt},
      {"repeats kept once, by width then height",
       {cameraWith({{640, 480}, {1280, 720}}), cameraWith({{640, 480}, {640, 360}})},
       {"640x360", "640x480", "1280x720"},
       "640x360"},
      {"three: the first", {cameraWith({{352, 288}, {640, 480}, {1280, 720}})}, {"352x288", "640x480", "1280x720"}, "352x288"},
      {"four: the fourth",
       {cameraWith({{352, 288}, {640, 480}, {1280, 720}, {1920, 1080}})},
       {"352x288", "640x480", "1280x720", "1920x1080"},
       "1920x1080"},
      {"five: the fifth",
       {cameraWith({{352, 288}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}})},
       {"352x288", "640x480", "1280x720", "1920x1080", "3840x2160"},
       "3840x2160"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = modelWith(c.cameras);
    EXPECT_EQ(model.availableVideoResolutions(), c.available);
    EXPECT_EQ(model.defaultVideoResolutionSetting(), c.fallback);
  }
}

// The text must split at "x" into exactly two parts, otherwise every index gives 0, as for "640"
// and "1x2x3". Within a part, leading spaces are skipped and reading stops at the first character
// that is no digit, so " 64a" gives 64 and "abc" gives 0. Values beyond 32 bits stop at the
// nearest limit instead of wrapping.
TEST_F(MediaSettings, ResolutionComponents) {
  struct Case {
    int index;
    const char* text;
    std::int32_t expected;
  };
  const std::vector<Case> cases{
      {0, "640x480", 640}, {1, "640x480", 480}, {2, "640x480", 0},   {-1, "640x480", 0},
      {0, "640", 0},       {0, "1x2x3", 0},     {0, " 64ax4", 64},   {1, "640x -48", -48},
      {0, "abcx480", 0},   {0, "99999999999x1", 2147483647},         {0, "-99999999999x1", -2147483647 - 1},
      {1, "640x", 0},      {0, "", 0},
  };
  for (const Case& c : cases) {
    // The index is part of the trace because the same text appears in several cases.
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.index));
    EXPECT_EQ(ARDSettingsModel::videoResolutionComponentAtIndex(c.index, c.text), c.expected);
  }
}

TEST_F(MediaSettings, StoresAreCheckedAndTheStoredResolutionGivesItsParts) {
  auto model = modelWith({cameraWith({{640, 480}, {1280, 720}})});
  // Before anything is stored the registered default answers: the first of two.
  EXPECT_EQ(model.currentVideoResolutionSettingFromStore(), "640x480");
  EXPECT_TRUE(model.storeVideoResolutionSetting("1280x720"));
  // A refused store must leave the earlier value alone, which is why the next read still expects
  // 1280x720.
  EXPECT_FALSE(model.storeVideoResolutionSetting("1x1"));
  EXPECT_EQ(model.currentVideoResolutionSettingFromStore(), "1280x720");
  EXPECT_EQ(model.currentVideoResolutionWidthFromStore(), 1280);
  EXPECT_EQ(model.currentVideoResolutionHeightFromStore(), 720);
  // A stored text not of the form width x height gives 0 and 0.
  model.settingsStore().setVideoResolution("640");
  EXPECT_EQ(model.currentVideoResolutionWidthFromStore(), 0);
  EXPECT_EQ(model.currentVideoResolutionHeightFromStore(), 0);

  EXPECT_EQ(model.defaultVideoCodecSetting(), (VideoCodecInfo{"VP8", {}}));
  EXPECT_EQ(model.currentVideoCodecSettingFromStore(), (VideoCodecInfo{"VP8", {}}));
  // H264 is not among the model's two codecs, so it is refused; VP9 is, and replaces the default.
  EXPECT_FALSE(model.storeVideoCodecSetting({"H264", {}}));
  EXPECT_TRUE(model.storeVideoCodecSetting({"VP9", {}}));
  EXPECT_EQ(model.currentVideoCodecSettingFromStore(), (VideoCodecInfo{"VP9", {}}));
  // An unreadable archive reads as none.
  model.settingsStore().setVideoCodec(platform::Bytes{'{', 'x'});
  // The registered VP8 does not step in here: a default answers for a missing value, not for a
  // stored one that cannot be decoded.
  EXPECT_EQ(model.currentVideoCodecSettingFromStore(), std::nullopt);

  // The bitrate has no registered default, so nothing stored reads as nullopt, and storing nullopt
  // brings back that state.
  EXPECT_EQ(model.currentMaxBitrateSettingFromStore(), std::nullopt);
  model.storeMaxBitrateSetting(900);
  EXPECT_EQ(model.currentMaxBitrateSettingFromStore(), 900);
  model.storeMaxBitrateSetting(std::nullopt);
  EXPECT_EQ(model.currentMaxBitrateSettingFromStore(), std::nullopt);
}

TEST_F(MediaSettings, DefaultsAreRegisteredNotWritten) {
  auto model = modelWith({cameraWith({{640, 480}})});
  EXPECT_TRUE(model.currentUseManualAudioConfigSettingFromStore());
  EXPECT_FALSE(model.currentAudioOnlySettingFromStore());
  EXPECT_FALSE(model.currentCreateAecDumpSettingFromStore());
  // Nothing was written: the suite's file holds none of the keys.
  auto suite = platform::SettingsSuite::standard();
  // Opened after the three reads above, so the empty dictionary shows that neither making the
  // model nor reading through it writes a default.
  ASSERT_TRUE(suite);
  EXPECT_TRUE(suite->dictionaryRepresentation().empty());
  // Both stored values are the opposite of their defaults. A read that still answered with the
  // default would fail below.
  model.storeUseManualAudioConfigSetting(false);
  model.storeAudioOnlySetting(true);
  EXPECT_FALSE(model.currentUseManualAudioConfigSettingFromStore());
  EXPECT_TRUE(model.currentAudioOnlySettingFromStore());
  // Two stores, two entries: the AEC dump setting, which was read but not stored, adds none.
  EXPECT_EQ(suite->dictionaryRepresentation().size(), 2u);
}

// Registered defaults last for the process that registered them: a fresh process that registers
// nothing reads none of them, while a stored value is there for it.
TEST_F(MediaSettings, RegisteredDefaultsDoNotOutliveTheProcess) {
  auto model = modelWith({cameraWith({{640, 480}})});
  // This default is answered inside the process, yet its key must be missing from the file read
  // below.
  EXPECT_TRUE(model.currentUseManualAudioConfigSettingFromStore());
  model.storeAudioOnlySetting(true);
  const auto file = tmp.path() / "Library" / "Preferences" / "standard.sqlite";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The sqlite3 command-line tool plays the fresh process: it opens the file itself and knows
  // nothing of the defaults registered here. The tool has to be installed where the test runs.
  const auto [status, output] = qortest::run(
      {"sqlite3", file.string(), "select key from settings order by key"});
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "rtc_audio_only_key\n");
}

}  // namespace
