// The media codec's loader: what each kind of bad candidate gives, the built object working
// through its factory, and a process whose codec cannot be opened (every media operation fails,
// the reason is logged once, the path can no longer be changed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/media_codec_loader.h"
#include "codec/video_codec.h"
#include "codec/video_export.h"
#include "codec/video_frame.h"
#include "platform/system_log.h"
#include "quorvane/host.h"
#include "quorvane/qor_image.h"
#include "support/test_support.h"

namespace {

using quorvane::MediaCodecLoader;

// The object the build made (its folder is on the test program's run path).
std::string builtCodec() { return std::string(QOR_BINARY_DIR) + "/" + quorvane::kMediaCodecFileName; }

TEST(MediaCodecLoader, BadCandidatesGiveNoCodecAndSayWhy) {
  qortest::TempDir dir;
  const std::string notElf = (dir / "libquorvane_codec.so.1").string();
  std::ofstream(notElf) << "not a shared object";
  struct Case {
    const char* what;
    std::string file;
    int abi;
    std::string reasonHas;
  };
  const std::vector<Case> cases{
      {"missing file", (dir / "missing.so").string(), quorvane::kMediaCodecAbiVersion, "missing.so"},
      {"not a shared object", notElf, quorvane::kMediaCodecAbiVersion, notElf},
      {"no factory in it", "libz.so.1", quorvane::kMediaCodecAbiVersion, quorvane::kMediaCodecFactoryName},
      {"another interface version", builtCodec(), quorvane::kMediaCodecAbiVersion + 1, "interface version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = MediaCodecLoader::open(c.file, c.abi);
    EXPECT_EQ(opened.codec, nullptr);
    EXPECT_NE(opened.error.find(c.reasonHas), std::string::npos) << opened.error;
  }
}

TEST(MediaCodecLoader, TheBuiltObjectGivesAWorkingCodec) {
  auto opened = MediaCodecLoader::open(builtCodec());
  ASSERT_NE(opened.codec, nullptr) << opened.error;
  // Opening it again gives the same process-wide codec, the one shared() finds on the run path.
  EXPECT_EQ(MediaCodecLoader::open(builtCodec()).codec, opened.codec);
  EXPECT_EQ(MediaCodecLoader::shared(), opened.codec);
  EXPECT_EQ(MediaCodecLoader::failureReason(), "");

  // A picture made by the codec goes through it and back.
  auto picture = opened.codec->pictureFromPixels(3, 2, 3, std::vector<std::uint8_t>(18, 200));
  ASSERT_NE(picture, nullptr);
  auto jpeg = opened.codec->jpeg(*picture, 0.5);
  ASSERT_TRUE(jpeg);
  auto back = opened.codec->pictureFromData(*jpeg);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width(), 3);
  EXPECT_EQ(back->height(), 2);
}

// The codec object needs the image library but none of the video libraries, which only its video
// object (opened on the first video) brings: a picture in a fresh process must not pay for loading
// FFmpeg. `readelf` reads what each object asks the dynamic loader for.
TEST(MediaCodecLoader, PicturesNeedNoVideoLibrary) {
  struct Case {
    std::string object;
    std::vector<std::string> needs, needsNot;
  };
  const std::vector<Case> cases{
      {builtCodec(), {"libvips"}, {"libavformat", "libavcodec", "libswscale", "libswresample", "libavutil"}},
      {std::string(QOR_BINARY_DIR) + "/" + quorvane::kVideoCodecFileName,
       {"libavformat", "libavcodec", "libswscale"},
       {"libvips", "libquorvane_codec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    auto [status, out] = qortest::run({"readelf", "-d", c.object});
    ASSERT_EQ(status, 0) << out;
    std::string needed;
    for (std::size_t at = out.find("(NEEDED)"); at != std::string::npos; at = out.find("(NEEDED)", at + 1))
      needed += out.substr(at, out.find('\n', at) - at) + "\n";
    for (const auto& name : c.needs) EXPECT_NE(needed.find(name), std::string::npos) << name << " missing:\n" << needed;
    for (const auto& name : c.needsNot) EXPECT_EQ(needed.find(name), std::string::npos) << name << " needed:\n" << needed;
  }
}

TEST(MediaCodecLoader, SearchOrderWithoutAHostPath) {
  // Run in a child: candidates() takes the host's path, after which it can no longer be set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The program's run path (the build folder) comes before the system's folders.
        auto list = MediaCodecLoader::candidates();
        bool ok = !list.empty() && list[0] == builtCodec() &&
                  std::find(list.begin(), list.end(), quorvane::kMediaCodecFileName) != list.end() &&
                  !quorvane::QorHost::setMediaCodecPath("/elsewhere/libquorvane_codec.so.1");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The first users of the codec, on several threads at once, each get the one codec. In a child:
// the path is taken by the first opening.
TEST(MediaCodecLoader, ConcurrentFirstUsersShareOneCodec) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<const quorvane::MediaCodec*> got(4);
        std::vector<std::thread> users;
        for (auto& codec : got) users.emplace_back([&codec] { codec = MediaCodecLoader::shared(); });
        for (auto& user : users) user.join();
        auto image = quorvane::QorImage::fromPixels(2, 2, 3, std::vector<std::uint8_t>(12, 7));
        const bool ok = got[0] && std::count(got.begin(), got.end(), got[0]) == 4 && image &&
                        MediaCodecLoader::failureReason().empty() &&
                        !quorvane::QorHost::setMediaCodecPath("/elsewhere/libquorvane_codec.so.1");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A host process, linked as a host links the library: nothing of the codec nor of what the image
// library brings (ICU, a second libcurl and GnuTLS) is mapped after the start-up, nor a while
// later with nothing to draw; the first picture maps them.
TEST(MediaCodecLoader, AHostMapsNoImageLibraryUntilItsFirstPicture) {
  qortest::TempDir root;
  auto [status, out] = qortest::run({QOR_MODULE_START_PROBE, root.path().string(), "media"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start-up: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("idle: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first picture: libquorvane_codec libvips libicuuc libcurl-gnutls libgnutls\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("picture made\n"), std::string::npos) << out;
}

// The image library starts on the thread of the first picture while other threads read the
// environment: its start must not write to it (a write may free the array a reader walks). In a
// child, where nothing opened the codec yet.
TEST(MediaCodecLoader, OpeningTheCodecLeavesTheEnvironmentAsItIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char** const before = environ;
        const bool preset = std::getenv("VIPSHOME") != nullptr;
        const quorvane::MediaCodec* codec = MediaCodecLoader::shared();
        auto image = quorvane::QorImage::fromPixels(2, 2, 3, std::vector<std::uint8_t>(12, 7));
        std::exit(codec && image && preset && environ == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Everything below runs in a child process whose host names a codec file that does not exist.
void withoutCodec() {
  std::mutex mutex;
  std::vector<std::string> lines;
  quorvane::platform::setSystemLogSink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto fail = [](const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    std::exit(1);
  };
  if (!quorvane::QorHost::setMediaCodecPath("/nonexistent/libquorvane_codec.so.1")) fail("path refused before use");
  if (quorvane::QorHost::mediaCodecPath() != "/nonexistent/libquorvane_codec.so.1") fail("path not kept");

  if (quorvane::QorImage::fromPixels(2, 2, 3, std::vector<std::uint8_t>(12, 1))) fail("picture made");
  if (quorvane::QorImage::fromData({0xff, 0xd8, 0xff})) fail("picture decoded");
  if (quorvane::firstVideoFrame("/nonexistent/clip.mp4")) fail("frame made");
  if (quorvane::videoStreamCount("/nonexistent/clip.mp4") != 0) fail("streams counted");
  auto exported = quorvane::exportVideo("/nonexistent/in.mp4", "/nonexistent/out.mp4",
                                        quorvane::VideoExportPreset::box640x360);
  if (exported.status != quorvane::VideoExportStatus::failed) fail("export did not fail");
  if (exported.error.find("/nonexistent/libquorvane_codec.so.1") == std::string::npos) fail("export error unclear");
  if (quorvane::QorHost::setMediaCodecPath("/other/libquorvane_codec.so.1")) fail("path changed after use");

  std::lock_guard lock(mutex);
  int mentions = 0;
  for (const auto& line : lines)
    if (line.find("media codec cannot be opened") != std::string::npos) ++mentions;
  if (mentions != 1) fail("reason not logged exactly once");
  std::exit(0);
}

TEST(MediaCodecLoader, WithoutTheCodecEveryMediaOperationFailsAndTheReasonIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(withoutCodec(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
