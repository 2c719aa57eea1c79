/*
 * Exercises the video side of MediaUtils, and exportVideo beneath it, on real clips made with
 * ffmpeg, then probes the files that come out. The suite set-up fills one temporary directory that
 * all tests share and reach through path(). compress() turns the callback interface into a
 * returned Outcome by waiting on a promise and then draining the export queue, and processed()
 * gathers the status calls of processVideo in the same spirit. The export tests check what the
 * handler reports as well as what is on disk, so a wrong report and a wrong file both show.
 */
#include <atomic>
#include <cmath>
#include <mutex>

#include "codec/video_export.h"
#include "media_prep_support.h"
#include "platform/vendor_id.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_encryption.h"

using namespace quorvane;
using namespace mediatest;

namespace {

// Clips made once for the whole suite.
class Videos : public MediaPrep {
 protected:
  // The order of the steps matters: the turned clip is remuxed from the upright one, and the
  // truncated clip is cut from the bytes of the turned one. A failing ASSERT leaves only this
  // function, so the clips after it would not be made.
  static void SetUpTestSuite() {
    dir_ = new qortest::TempDir();
    // 10 s of 1080p with sound, turned by 90° in its metadata.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10", "-f", "lavfi", "-i", "sine=f=440:d=10", "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path("upright1080.mp4")});
    // A stream copy leaves the coded picture at 1920x1080 and records the turn beside it. That is
    // why the tests can expect landscape sizes together with a rotation of 90.
    ffmpeg({"-i", path("upright1080.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path("turned1080.mp4")});
    ASSERT_EQ(probeRotation(path("turned1080.mp4")), "90");
    // 2.5 s, no sound, an odd size and a codec an MPEG-4 file cannot carry.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=203x131:r=10:d=2.5", "-c:v", "ffv1", path("short.mkv")});
    // A slow-motion composition: two video streams and sound.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=2", "-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=2",
            "-f", "lavfi", "-i", "sine=d=2", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "aac", path("slowmo.mov")});
    // Serves both as a file with a known duration and as an asset that is not a video.
    ffmpeg({"-f", "lavfi", "-i", "sine=f=300:d=2.5", path("tone.wav")});
    auto bytes = readBytes(path("turned1080.mp4"));
    // ffmpeg writes the index of an MP4 at the end unless told otherwise, so the first third holds
    // picture data but no index to read it by.
    bytes.resize(bytes.size() / 3);
    writeBytes(path("truncated.mp4"), bytes);
    writeText(path("notes.mp4"), "this is text, not a video");
    writeText(path("empty.mp4"), "");
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path path(const std::string& name) { return dir_->path() / name; }

  // Size and duration start at -1, so the 0 that a failure reports differs from a handler that
  // never ran. The duration is in milliseconds.
  struct Outcome {
    bool success = false;
    std::optional<fs::path> url;
    std::string fileName, fileKey;
    double size = -1, duration = -1;
    int calls = 0;
  };

  // Runs compressVideo and waits for its handler; checks that it is called exactly once.
  Outcome compress(const fs::path& input, MediaQuality quality) {
    // The handler shares ownership of the result, so the Outcome lives for as long as either side
    // holds it.
    auto out = std::make_shared<Outcome>();
    std::promise<void> done;
    auto future = done.get_future();
    MediaUtils::compressVideo(input, quality,
                              [out, &done](bool ok, std::optional<fs::path> url, std::string name, std::string key,
                                           double size, double duration) {
                                *out = Outcome{ok, url, name, key, size, duration, out->calls + 1};
                                // A second set_value would throw, so only the first call signals.
                                // The assignment above replaces the whole Outcome but takes the
                                // old count plus one, so a repeated call ends as 2 and fails the
                                // check below.
                                if (out->calls == 1) done.set_value();
                              });
    // EXPECT is needed here, as the ASSERT macros do not compile in a function that returns a
    // value.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(240)), std::future_status::ready);
    // The first call already made the future ready. Draining gives a second call from the export
    // queue the chance to be counted before the result is read.
    drainExportQueue();
    EXPECT_EQ(out->calls, 1);
    return *out;
  }

  // Owned by the suite from SetUpTestSuite to TearDownTestSuite; path() may be used only between
  // the two.
  static qortest::TempDir* dir_;
};
qortest::TempDir* Videos::dir_ = nullptr;

struct StatusCall {
  MediaStatus status;
  std::optional<fs::path> url;
  bool composition;
};

// Returns the handler's calls in the order they came. The handler refers to the local mutex and
// vector, so the queue must be drained before this function returns, and the lock covers calls
// that come from another thread.
std::vector<StatusCall> processed(const PhotoAsset& asset) {
  std::mutex mutex;
  std::vector<StatusCall> calls;
  MediaUtils::processVideo(asset, [&](const PhotoAsset& got, MediaStatus status, std::optional<fs::path> url, bool c) {
    EXPECT_EQ(got, asset);
    std::lock_guard lock(mutex);
    calls.push_back({status, url, c});
  });
  drainExportQueue();
  std::lock_guard lock(mutex);
  return calls;
}

}  // namespace

TEST_F(Videos, EachPresetFitsTheBoxKeepsTheRotationAndTheDuration) {
  const fs::path source = input("turned1080.mp4");
  fs::copy_file(path("turned1080.mp4"), source);
  // Sizes are those of the coded picture, before the turn is applied. The 1920x1080 source is
  // scaled by one factor for both sides: 2/3 gives 1280x720 and 1/6 gives 320x180.
  struct Case {
    MediaQuality quality;
    int width, height;
  } cases[] = {
      {MediaQuality::best, 1280, 720},
      {MediaQuality::high, 960, 540},
      {MediaQuality::medium, 640, 360},
      {MediaQuality::low, 320, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.quality));
    auto out = compress(source, c.quality);
    ASSERT_TRUE(out.success);
    EXPECT_TRUE(isFreshName(out.fileName, "Video", ".mp4")) << out.fileName;
    // Must be an ASSERT: an empty url fails the comparison and ends the test before the lines
    // below dereference it.
    ASSERT_EQ(out.url, media("Video") / out.fileName);
    EXPECT_EQ(probe(*out.url, "v", "codec_name"), "h264");
    EXPECT_EQ(probe(*out.url, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(probe(*out.url, "v", "width"), std::to_string(c.width));
    EXPECT_EQ(probe(*out.url, "v", "height"), std::to_string(c.height));
    EXPECT_EQ(probeRotation(*out.url), "90");
    EXPECT_EQ(probe(*out.url, "a", "codec_name"), "aac");
    EXPECT_EQ(countStreams(*out.url, "v"), 1);
    EXPECT_NEAR(std::stod(probeFormat(*out.url, "duration")), 10.0, 0.1);
    // The handler counts in milliseconds while ffprobe answers in seconds, so 10 s is 10000 here
    // and 10.0 above, with the same tolerance of a tenth of a second.
    EXPECT_NEAR(out.duration, 10000, 100);
    EXPECT_EQ(out.size, double(fs::file_size(*out.url)));
    EXPECT_EQ(out.fileKey, "");
    EXPECT_TRUE(fs::exists(source)) << "the host's own file is never deleted";
  }
  // The index comes first ("fast start"): the "moov" box precedes "mdat".
  auto files = filesIn(media("Video"));
  ASSERT_FALSE(files.empty());
  auto bytes = readBytes(media("Video") / files.front());
  // One mebibyte is enough to search. If "mdat" starts beyond it, find returns npos, the largest
  // value, and the comparison below still holds.
  std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 1 << 20));
  ASSERT_NE(head.find("moov"), std::string::npos);
  EXPECT_LT(head.find("moov"), head.find("mdat"));
}

TEST_F(Videos, UncompressedKeepsThePackets) {
  auto out = compress(path("turned1080.mp4"), MediaQuality::uncompressed);
  ASSERT_TRUE(out.success);
  // Lists one checksum per stored video packet. With "-c copy" nothing is decoded, so equal lists
  // mean that the packets were carried over unchanged. Header lines start with "#" and are
  // skipped, and the timestamp columns are left out, so a different time base in the new file does
  // not matter.
  auto hashes = [](const fs::path& file) {
    auto [status, text] = qortest::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.string(), "-map", "0:v",
                                        "-c", "copy", "-f", "framemd5", "-"});
    std::string sums;  // the last column of every packet line
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
    return sums;
  };
  EXPECT_EQ(hashes(*out.url), hashes(path("turned1080.mp4")));
  EXPECT_EQ(probe(*out.url, "v", "width"), "1920");
  EXPECT_EQ(probeRotation(*out.url), "90");
  EXPECT_EQ(probe(*out.url, "a", "codec_name"), "aac");
  EXPECT_NEAR(out.duration, 10000, 100);

  // Sound an MPEG-4 file cannot carry is re-encoded; the picture is still copied.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
          "-preset", "ultrafast", "-c:a", "pcm_s16le", input("pcm.mov")});
  out = compress(input("pcm.mov"), MediaQuality::uncompressed);
  ASSERT_TRUE(out.success);
  EXPECT_EQ(hashes(*out.url), hashes(input("pcm.mov")));
  EXPECT_EQ(probe(*out.url, "a", "codec_name"), "aac");
}

TEST_F(Videos, WithEncryptionTheSizeIsTheSiblingsAndItDeciphersToTheExport) {
  QorDefaults::setEnableFileEncryption(true);
  auto out = compress(path("short.mkv"), MediaQuality::low);
  ASSERT_TRUE(out.success);
  EXPECT_EQ(out.fileKey.size(), 32u);
  // The encrypted file lies beside the export and takes its name up to the first dot: "a.mp4"
  // gives "a-encrypted.mp4". The url still names the plain export, while the reported size belongs
  // to the encrypted file.
  const std::string sibling = out.fileName.substr(0, out.fileName.find('.')) + "-encrypted.mp4";
  EXPECT_EQ(out.size, double(fs::file_size(media("Video") / sibling)));
  auto [plain, name] = QorEncryption::decryptFile(media("Video"), sibling, out.fileKey);
  ASSERT_TRUE(plain);
  EXPECT_EQ(readBytes(*plain), readBytes(*out.url));
  // An odd-sized source comes out with even sides in the box.
  EXPECT_EQ(probe(*out.url, "v", "width"), "202");
  EXPECT_EQ(probe(*out.url, "v", "height"), "130");
  EXPECT_NEAR(out.duration, 2500, 100);
}

TEST_F(Videos, BadInputsFailOnceWithTheFileNameAndLeaveNothing) {
  // Four ways to be unreadable: text, no bytes, a missing index and no file at all. Each is tried
  // with a re-encode and with a copy.
  for (const char* name : {"notes.mp4", "empty.mp4", "truncated.mp4", "missing.mp4"}) {
    for (auto quality : {MediaQuality::medium, MediaQuality::uncompressed}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(int(quality)));
      auto out = compress(path(name), quality);
      EXPECT_FALSE(out.success);
      EXPECT_FALSE(out.url);
      // A new name is reported even on failure. Size and duration are a real 0, not the -1 an
      // Outcome starts with, so the handler did set them.
      EXPECT_TRUE(isFreshName(out.fileName, "Video", ".mp4"));
      EXPECT_EQ(out.fileKey, "");
      EXPECT_EQ(out.size, 0);
      EXPECT_EQ(out.duration, 0);
    }
  }
  // A stream an MPEG-4 file cannot carry fails the copy rather than writing a broken file.
  EXPECT_FALSE(compress(path("short.mkv"), MediaQuality::uncompressed).success);
  EXPECT_TRUE(filesIn(media("Video")).empty());
}

TEST_F(Videos, ACancelledExportRemovesWhatItWrote) {
  // The flag is up before the export starts, so the result does not depend on timing.
  std::atomic<bool> cancelled{true};
  auto result = exportVideo(path("turned1080.mp4"), input("out.mp4"), VideoExportPreset::box640x360, &cancelled);
  EXPECT_EQ(result.status, VideoExportStatus::cancelled);
  EXPECT_FALSE(result.outputPath);
  EXPECT_FALSE(fs::exists(input("out.mp4")));
}

TEST_F(Videos, ProcessingAPlainVideoHandsItBackAndACompositionIsExportedToOneStream) {
  fs::copy_file(path("short.mkv"), input("IMG_0003.mkv"));
  fs::copy_file(path("slowmo.mov"), input("IMG_0004.mov"));
  writeText(input("notes.txt"), "text");

  auto plain = processed(PhotoAsset{input("IMG_0003.mkv")});
  // Both entries are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].status, MediaStatus::processing);
  EXPECT_FALSE(plain[0].url);
  EXPECT_EQ(plain[1].status, MediaStatus::success);
  EXPECT_EQ(plain[1].url, input("IMG_0003.mkv"));
  EXPECT_FALSE(plain[0].composition || plain[1].composition);

  auto slow = processed(PhotoAsset{input("IMG_0004.mov")});
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].status, MediaStatus::processing);
  // The first call says false even for a composition; only the final one carries true.
  EXPECT_FALSE(slow[0].composition);
  EXPECT_EQ(slow[1].status, MediaStatus::success);
  EXPECT_TRUE(slow[1].composition);
  ASSERT_TRUE(slow[1].url);
  const fs::path temp = *slow[1].url;
  EXPECT_EQ(temp.parent_path(), platform::Locations::temporaryDirectory());
  EXPECT_TRUE(platform::VendorIdentifier::isUuid(temp.stem().string()) && temp.extension() == ".mp4");
  EXPECT_EQ(countStreams(temp, "v"), 1);
  EXPECT_EQ(countStreams(temp, "a"), 1);
  EXPECT_EQ(probe(temp, "v", "width"), "320");

  // Sending it: the intermediate file is removed after the export, the host's files stay.
  ASSERT_TRUE(compress(temp, MediaQuality::low).success);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(input("IMG_0004.mov")));

  auto text = processed(PhotoAsset{input("notes.txt")});
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[1].status, MediaStatus::failed);
  EXPECT_FALSE(text[1].url);
}

TEST_F(Videos, BytesDurationsAndSizeLimits) {
  // convertFileToDataFor answers before it returns.
  int calls = 0;
  MediaUtils::convertFileToDataFor(std::nullopt, [&](auto data) { ++calls; EXPECT_FALSE(data); });
  MediaUtils::convertFileToDataFor(path("tone.wav"), [&](auto data) { ++calls; EXPECT_EQ(data, readBytes(path("tone.wav"))); });
  MediaUtils::convertFileToDataFor(path("missing.wav"), [&](auto data) { ++calls; EXPECT_FALSE(data); });
  EXPECT_EQ(calls, 3);

  // convertVideoToData: the bytes of a video asset; nothing (at once) for anything else.
  std::promise<std::optional<std::vector<std::uint8_t>>> got;
  // This answer may come after the call returns, so the test waits on a promise. The non-video
  // case below has no wait, and its flag is read straight after the call.
  MediaUtils::convertVideoToData(PhotoAsset{path("short.mkv")}, [&](auto data) { got.set_value(std::move(data)); });
  EXPECT_EQ(got.get_future().get(), readBytes(path("short.mkv")));
  bool none = false;
  MediaUtils::convertVideoToData(PhotoAsset{path("tone.wav")}, [&](auto data) { none = !data; });
  EXPECT_TRUE(none);

  // Durations are in milliseconds, and a file that is no media gives 0 instead of an error.
  EXPECT_NEAR(MediaUtils::getMediaDuration(path("tone.wav")), 2500, 1);
  EXPECT_NEAR(MediaUtils::getMediaDuration(path("short.mkv")), 2500, 1);
  EXPECT_EQ(MediaUtils::getMediaDuration(path("notes.mp4")), 0);

  // The results fit a size cut down to whole mebibytes and then compared with the limit. 10.9 MiB
  // counts as 10 and passes a limit of 10, 11 MiB fails it, and one byte less than 11 MiB passes
  // again. A missing file counts as 0, so it passes a limit of 0 but not -1.
  struct Case {
    std::optional<std::uintmax_t> bytes;  // none: no file
    std::int64_t limit;
    bool within;
  } cases[] = {
      {std::uintmax_t(10.9 * 1048576), 10, true},
      {11 * 1048576, 10, false},
      {11 * 1048576 - 1, 10, true},
      {0, 0, true},
      {std::nullopt, 0, true},
      {std::nullopt, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.value_or(0)) + " / " + std::to_string(c.limit));
    fs::path file = input("sized.mov");
    // The path is the same in each round, so the last round's file must go first or the cases
    // without a file would find it. Removing a file that is not there is no error.
    fs::remove(file);
    if (c.bytes) makeSized(file, *c.bytes);
    EXPECT_EQ(MediaUtils::isVideoLimit(PhotoAsset{file}, c.limit), c.within);
  }
}
