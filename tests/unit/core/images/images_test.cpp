/*
 * Checks video thumbnails and durations, image shrinking and encoding, bubble sizes and album
 * folders against real files. Test pictures are blue on the left and red on the right, and reading
 * the colour at a point of the result shows a wrong turn even where the size is right. The video
 * fixture makes its files once, and its tests share that folder. The album fixture points the
 * shared pictures directory at a fresh folder for each test and turns callbacks into plain return
 * values. The ffmpeg and openssl commands have to be installed.
 */
#include <gtest/gtest.h>

#include <vips/vips8>

#include <fstream>
#include <future>

#include "platform/locations.h"
#include "quorvane/qor_utils_media.h"
#include "support/test_support.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// A picture whose left half is blue and right half red, so that turns and flips show.
QorImage halves(int width, int height) {
  // The vector starts zeroed, so green is never written. The cast to size_t comes first to keep
  // the product out of int arithmetic.
  std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = &px[(std::size_t(y) * width + x) * 3];
      // With an odd width the middle column is red: a width of 251 has 125 blue columns and 126
      // red ones.
      bool left = x < width / 2;
      p[0] = left ? 0 : 255;
      p[2] = left ? 255 : 0;
    }
  // The result is dereferenced unchecked, so both sides must be positive; fromPixels gives nothing
  // for a zero width.
  return *QorImage::fromPixels(width, height, 3, std::move(px));
}

// The colour at (x, y): 'r', 'b' or '?'.
char colourAt(const QorImage& image, int x, int y) {
  auto px = image.rgbPixels();
  // A picture whose pixels cannot be read gives '!', which fails a comparison with either colour.
  if (!px) return '!';
  const auto* p = &(*px)[(std::size_t(y) * image.width() + x) * 3];
  // The wide margins leave room for the colour shifts of JPEG and video coding. The caller has to
  // keep x and y inside the picture.
  if (p[0] > 180 && p[2] < 80) return 'r';
  if (p[2] > 180 && p[0] < 80) return 'b';
  return '?';
}

// A file that cannot be opened reads as an empty vector, not as an error.
std::vector<std::uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The output file is overwritten if it exists. A failed ASSERT leaves only this helper, so the
// calling test goes on.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  auto [status, output] = qortest::run(args);
  ASSERT_EQ(status, 0) << output;
}

// Videos made once for the whole suite.
class Videos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qortest::TempDir();
    // The box covers the left 160 of 320 columns in blue, the same layout as halves().
    const std::string source = "color=c=red:s=320x240:r=10,drawbox=x=0:y=0:w=160:h=240:color=blue:t=fill";
    ffmpeg({"-f", "lavfi", "-i", source, "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", path("plain.mp4")});
    // The stream is copied, so the frames stay 320x240 as stored and only the metadata asks for a
    // turn.
    ffmpeg({"-i", path("plain.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path("rotated.mp4")});
    ffmpeg({"-f", "lavfi", "-i", source, "-t", "1", "-c:v", "mpeg4", path("plain.mkv")});
    ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=3", "-c:a", "aac", path("audio.m4a")});
    auto bytes = readAll(path("plain.mp4"));
    // The first 600 bytes keep the start of a real video but yield no picture.
    std::ofstream(path("truncated.mp4"), std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), 600);
    writeAll(path("notes.mp4"), "just some text, not a video");
    // Both playlists name the good plain.mp4, so a reader that followed them would find a picture
    // and fail the tests that expect none.
    writeAll(path("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + path("plain.mp4") + "\n#EXT-X-ENDLIST\n");
    writeAll(path("list.ffconcat"), "ffconcat version 1.0\nfile " + path("plain.mp4") + "\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }
  // The folder lives from SetUpTestSuite to TearDownTestSuite, and path() may only be called in
  // between because it dereferences this pointer.
  static qortest::TempDir* dir_;
};
qortest::TempDir* Videos::dir_ = nullptr;

}  // namespace

TEST_F(Videos, FirstFrameIsTurnedUprightByTheRotationMetadata) {
  auto plain = QorUtils::generateThumbnail(path("plain.mp4"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), (QorSize{320, 240}));
  // The points lie at one eighth and seven eighths of the width, well away from the blurred edge
  // in the middle.
  EXPECT_EQ(colourAt(*plain, 40, 120), 'b');
  EXPECT_EQ(colourAt(*plain, 280, 120), 'r');

  auto turned = QorUtils::generateThumbnail(path("rotated.mp4"));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->size(), (QorSize{240, 320}));
  // The file's display matrix turns the picture a quarter counter-clockwise: the left (blue)
  // half ends at the bottom.
  EXPECT_EQ(colourAt(*turned, 120, 40), 'r');
  EXPECT_EQ(colourAt(*turned, 120, 280), 'b');

  // The ffmpeg command, which applies the same matrix when it writes a frame, agrees.
  ffmpeg({"-i", path("rotated.mp4"), "-frames:v", "1", path("oracle.png")});
  auto oracle = QorImage::fromFile(path("oracle.png"));
  ASSERT_TRUE(oracle);
  EXPECT_EQ(oracle->size(), turned->size());
  EXPECT_EQ(colourAt(*oracle, 120, 40), 'r');
  EXPECT_EQ(colourAt(*oracle, 120, 280), 'b');

  // A second container with the same picture shows that the result does not depend on MP4.
  auto mkv = QorUtils::generateThumbnail(path("plain.mkv"));
  ASSERT_TRUE(mkv);
  EXPECT_EQ(mkv->size(), (QorSize{320, 240}));
}

TEST_F(Videos, ThumbnailFormsPassThroughJpeg) {
  auto again = QorUtils::generateThumbnailPath(path("rotated.mp4"));
  ASSERT_TRUE(again);
  // The turn is already in the pixels here. Applying it again after the JPEG step would swap the
  // sides back or move the blue half.
  EXPECT_EQ(again->size(), (QorSize{240, 320}));
  EXPECT_EQ(colourAt(*again, 120, 280), 'b');

  auto text = QorUtils::generateThumbImage(path("plain.mp4"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // The text is a JPEG in Base64: the openssl command decodes it and the bytes decode as 320 × 240.
  writeAll(path("thumb.b64"), *text);
  auto [status, out] = qortest::run({"openssl", "base64", "-d", "-A", "-in", path("thumb.b64"), "-out", path("thumb.jpg")});
  ASSERT_EQ(status, 0) << out;
  auto jpeg = readAll(path("thumb.jpg"));
  ASSERT_GE(jpeg.size(), 3u);
  // FF D8 is the marker that opens a JPEG.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  auto decoded = QorImage::fromData(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), (QorSize{320, 240}));
}

TEST_F(Videos, NoPictureGivesNothingAndNeverReadsOtherFiles) {
  // The audio file is valid but has no picture, and notes.mp4 has only the name of a video. All
  // three forms have to give nothing for each file.
  for (const char* name : {"audio.m4a", "truncated.mp4", "notes.mp4", "missing.mp4", "list.m3u8", "list.ffconcat"}) {
    EXPECT_FALSE(QorUtils::generateThumbnail(path(name))) << name;
    EXPECT_FALSE(QorUtils::generateThumbImage(path(name))) << name;
    EXPECT_FALSE(QorUtils::generateThumbnailPath(path(name))) << name;
  }
  EXPECT_FALSE(QorUtils::generateThumbnail(dir_->path()));  // a folder
}

TEST_F(Videos, DurationsInMilliseconds) {
  EXPECT_NEAR(QorUtils::getMediaDuration(path("plain.mp4")), 2000, 50);
  // AAC stores sound in whole frames, so the length may run a little past three seconds, and the
  // tolerance is wider.
  EXPECT_NEAR(QorUtils::getMediaDuration(path("audio.m4a")), 3000, 60);
  EXPECT_NEAR(QorUtils::getMediaDuration(path("plain.mkv")), 1000, 50);
  // Failure is reported as 0, so a caller cannot tell it from an empty recording.
  for (const char* name : {"notes.mp4", "missing.mp4", "list.m3u8", "list.ffconcat"})
    EXPECT_EQ(QorUtils::getMediaDuration(path(name)), 0) << name;
}

TEST(CompressImage, FitsIntoTheBubbleBoxWhateverTheSource) {
  qortest::TempDir dir;
  // The box is 250x320, and the tighter side sets the scale: 100x1000 is scaled by 320 / 1000 to
  // 32x320. Smaller pictures are not enlarged. Heights are rounded, so 251x100 keeps 100 (99.6),
  // and 3000x10 gets 1 (0.83) rather than 0.
  struct Case {
    int w, h, ew, eh;
  } cases[] = {
      {1000, 1000, 250, 250}, {100, 1000, 32, 320}, {200, 300, 200, 300}, {1000, 500, 250, 125},
      {500, 640, 250, 320},   {250, 320, 250, 320}, {251, 100, 250, 100}, {3000, 10, 250, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    QorImage pixels = halves(c.w, c.h);
    auto jpeg = pixels.jpegData(0.9);
    ASSERT_TRUE(jpeg);
    auto file = dir / "in.jpg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    // The same picture comes from raw pixels, from memory and from a file, and the result must not
    // depend on which.
    for (const QorImage& source : {pixels, *QorImage::fromData(*jpeg), *QorImage::fromFile(file)}) {
      QorImage out = QorUtils::compressImage(source);
      EXPECT_EQ(out.size(), (QorSize{double(c.ew), double(c.eh)}));
      if (c.ew >= 8) {
        // The points are one pixel in from each side at half height. For the 250x1 result eh / 2
        // is 0, its only row.
        EXPECT_EQ(colourAt(out, 1, c.eh / 2), 'b');
        EXPECT_EQ(colourAt(out, c.ew - 2, c.eh / 2), 'r');
      }
    }
  }
}

TEST(CompressImage, HonoursExifOrientation) {
  qortest::TempDir dir;
  auto jpeg = halves(400, 200).jpegData(0.9);
  // libvips does not copy the buffer it reads from, so jpeg has to outlive the write below. The
  // copy gives an image whose metadata can be changed.
  auto tagged = vips::VImage::new_from_buffer(jpeg->data(), jpeg->size(), "").copy();
  tagged.set("orientation", 6);  // stored turned: shown a quarter clockwise
  tagged.write_to_file((dir / "tagged.jpg").c_str());
  auto image = QorImage::fromFile(dir / "tagged.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (QorSize{200, 400}));
  QorImage out = QorUtils::compressImage(*image);
  // The upright 200x400 is scaled by 320 / 400. Turned clockwise, the blue left half is on top,
  // which the point at y = 20 checks.
  EXPECT_EQ(out.size(), (QorSize{160, 320}));
  EXPECT_EQ(colourAt(out, 80, 20), 'b');
}

TEST(Images, BrokenDataIsNoImageAndNeverCrashes) {
  auto jpeg = *halves(64, 64).jpegData(0.9);
  std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
  // Empty data, plain text and a JPEG cut to a third. Each may be refused or decoded, but whatever
  // decodes has to pass through the later steps without a crash.
  for (const auto& data : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'h', 'i'}, truncated}) {
    auto image = QorImage::fromData(data);
    if (!image) continue;  // a cut JPEG may still announce its size
    QorImage out = QorUtils::compressImage(*image);
    EXPECT_LE(out.width(), 250);
    (void)QorUtils::convertImageToBase64(*image);
  }
  EXPECT_FALSE(QorImage::fromFile("/nonexistent/x.jpg"));
  // 2 x 2 pixels of 3 bytes need 12 bytes, not 5. The next line shows that a zero width is refused
  // even though its empty buffer has the matching length.
  EXPECT_FALSE(QorImage::fromPixels(2, 2, 3, std::vector<std::uint8_t>(5)));
  EXPECT_FALSE(QorImage::fromPixels(0, 2, 3, {}));
}

TEST(Images, Base64) {
  auto text = [](std::string_view s) { return QorUtils::convertToBase64({s.begin(), s.end()}); };
  EXPECT_EQ(text(""), "");
  EXPECT_EQ(text("f"), "Zg==");
  EXPECT_EQ(text("fo"), "Zm8=");
  EXPECT_EQ(text("foobar"), "Zm9vYmFy");
  EXPECT_EQ(text(std::string(100, 'x')).find('\n'), std::string::npos);
  auto b64 = QorUtils::convertImageToBase64(halves(10, 10));
  // "/9j/" is the Base64 of FF D8 FF, the first bytes of a JPEG; rfind from position 0 tests for a
  // prefix.
  EXPECT_EQ(b64.rfind("/9j/", 0), 0u);  // a JPEG
}

TEST(Images, BubbleSizes) {
  // Only the comparison of the sides matters, not the ratio: 4000x3999 gets the same wide size as
  // 200x100. A square, or a picture with a zero side, gets the full box.
  struct Case {
    QorSize in, web, mobile;
  } cases[] = {
      {{0, 100}, {330, 338}, {250, 320}},  {{100, 0}, {330, 338}, {250, 320}},
      {{100, 100}, {330, 338}, {250, 320}}, {{100, 200}, {240, 338}, {210, 320}},
      {{200, 100}, {330, 83}, {250, 80}},   {{4000, 3999}, {330, 83}, {250, 80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorUtils::getWebImageSize(c.in), c.web) << c.in.width << "x" << c.in.height;
    EXPECT_EQ(QorUtils::getMobileImageSize(c.in), c.mobile) << c.in.width << "x" << c.in.height;
  }
}

namespace {

class Albums : public ::testing::Test {
 protected:
  void SetUp() override { QorUtils::setPicturesDirectory(pictures_.path()); }
  // The directory is static state that outlives the test, so it is reset here, before the
  // destructor of pictures_ runs.
  void TearDown() override { QorUtils::setPicturesDirectory({}); }

  template <class Start>
  static bool wait(Start start) {
    // A promise keeps a value set early, so start may call back before the future is taken. This
    // thread only blocks and pumps no queue, so otherwise the callback has to come from another
    // thread. Calling it twice would throw in set_value.
    std::promise<bool> done;
    start([&](bool ok) { done.set_value(ok); });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  bool save(const std::string& album, const std::string& name) {
    return wait([&](auto cb) { QorUtils::saveImage(album, halves(8, 8), name, cb); });
  }
  std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> out;
    // Folders are listed too, and the names are sorted because directory order is unspecified.
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  qortest::TempDir pictures_;
};

}  // namespace

TEST_F(Albums, SavingCreatesTheAlbumOnceAndFetchFindsIt) {
  // Looking an album up does not create it; the first save does.
  EXPECT_FALSE(QorUtils::fetchAssetCollectionForAlbum(std::string(QorUtils::downloadImage)));
  ASSERT_TRUE(save(QorUtils::downloadImage, "a.jpg"));
  ASSERT_TRUE(save(QorUtils::downloadImage, "b.jpg"));
  auto album = QorUtils::fetchAssetCollectionForAlbum(std::string("Quorvane Images"));
  ASSERT_TRUE(album);
  EXPECT_EQ(album->folder, pictures_.path() / "Quorvane Images");
  // The exact listing also shows that the second save reused the folder and that no temporary
  // files are left behind.
  EXPECT_EQ(files(pictures_.path()),
            (std::vector<std::string>{"Quorvane Images", "Quorvane Images/a.jpg", "Quorvane Images/b.jpg"}));
  // The mask keeps the permission bits of owner, group and others, so the file must be readable
  // and writable by its owner alone.
  EXPECT_EQ((fs::status(album->folder / "a.jpg").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  auto saved = QorImage::fromFile(album->folder / "a.jpg");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), (QorSize{8, 8}));
  EXPECT_FALSE(QorUtils::fetchAssetCollectionForAlbum(std::nullopt));
}

TEST_F(Albums, VideosAreCopiedUnderTheirOwnName) {
  qortest::TempDir src;
  // The content is not a real video, yet the save succeeds: the bytes are copied without being
  // decoded.
  writeAll(src / "clip.mp4", "video bytes");
  ASSERT_TRUE(wait([&](auto cb) { QorUtils::saveVideo(QorUtils::downloadedVideoAlbum, src / "clip.mp4", cb); }));
  EXPECT_EQ(readAll(pictures_ / "Quorvane Videos" / "clip.mp4"), readAll(src / "clip.mp4"));
  // A missing source and a folder as source both report false through the callback.
  EXPECT_FALSE(wait([&](auto cb) { QorUtils::saveVideo(QorUtils::downloadedVideoAlbum, src / "gone.mp4", cb); }));
  EXPECT_FALSE(wait([&](auto cb) { QorUtils::saveVideo(QorUtils::downloadedVideoAlbum, src.path(), cb); }));
}

TEST_F(Albums, TitlesAndNamesNeverLeadOutOfThePicturesFolder) {
  // A quote is just a character of the title.
  ASSERT_TRUE(save("Bob's ' == 'x", "q.jpg"));
  EXPECT_TRUE(fs::exists(pictures_ / "Bob's ' == 'x" / "q.jpg"));
  // Only the last component of a name counts.
  ASSERT_TRUE(save(QorUtils::downloadImage, "../../escaped.jpg"));
  EXPECT_TRUE(fs::exists(pictures_ / "Quorvane Images" / "escaped.jpg"));
  // "a/.." ends in "..", and "x/" has an empty last component. The explicit length 4 keeps the
  // zero byte inside the last string. Each one is tried as album title, as file name and in a
  // lookup.
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/..", "x/", std::string("nu\0l", 4)}) {
    EXPECT_FALSE(save(bad, "x.jpg")) << bad;
    EXPECT_FALSE(save(QorUtils::downloadImage, bad)) << bad;
    EXPECT_FALSE(QorUtils::fetchAssetCollectionForAlbum(bad)) << bad;
  }
  // A link planted in an album is neither written through nor followed when deleting.
  qortest::TempDir outside;
  writeAll(outside / "victim.jpg", "keep");
  fs::create_symlink(outside / "victim.jpg", pictures_ / "Quorvane Images" / "victim.jpg");
  EXPECT_FALSE(save(QorUtils::downloadImage, "victim.jpg"));
  // The deletion reports success although the link stays: a link does not count as a match, and a
  // name without a match is no failure.
  EXPECT_TRUE(wait([&](auto cb) { QorUtils::deleteDownloadedImageFromAlbum(QorUtils::downloadImage, std::string("victim.jpg"), cb); }));
  EXPECT_TRUE(fs::is_symlink(pictures_ / "Quorvane Images" / "victim.jpg"));
  std::ifstream in(outside / "victim.jpg");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
  // From inside the album, "../../escaped.jpg" would have landed here, beside the pictures folder.
  EXPECT_FALSE(fs::exists(pictures_.path().parent_path() / "escaped.jpg"));
}

TEST_F(Albums, DeletingByNames) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_TRUE(save(QorUtils::downloadImage, n));
  ASSERT_TRUE(save(QorUtils::uploadedImageVideoAlbum, "a.jpg"));
  EXPECT_TRUE(wait([&](auto cb) {
    // The list holds an unknown name and a repeated one. By the second "a.jpg" the file may be
    // gone already, and the call still has to succeed.
    QorUtils::deleteDownloadedImageFromAlbum(QorUtils::downloadImage, std::vector<std::string>{"a.jpg", "zz.jpg", "c.jpg", "a.jpg"}, cb);
  }));
  EXPECT_EQ(files(pictures_ / "Quorvane Images"), (std::vector<std::string>{"b.jpg"}));
  EXPECT_TRUE(fs::exists(pictures_ / "Quorvane Camera Roll" / "a.jpg"));  // other albums untouched
  // Names that match nothing, and a missing album, still succeed.
  EXPECT_TRUE(wait([&](auto cb) { QorUtils::deleteDownloadedVideoFromAlbum(QorUtils::downloadImage, {"nope"}, cb); }));
  EXPECT_TRUE(wait([&](auto cb) { QorUtils::deleteDownloadedVideoFromAlbum("No Such Album", {"b.jpg"}, cb); }));
  EXPECT_TRUE(wait([&](auto cb) { QorUtils::deleteDownloadedImageFromAlbum(QorUtils::downloadImage, std::string("b.jpg"), cb); }));
  EXPECT_TRUE(files(pictures_ / "Quorvane Images").empty());
  // Names with a folder part match nothing: they are never file names of the album.
  ASSERT_TRUE(save(QorUtils::downloadImage, "d.jpg"));
  // Joined to the album folder this path would lead to d.jpg itself, so the file survives only
  // because whole names are compared.
  EXPECT_TRUE(wait([&](auto cb) { QorUtils::deleteDownloadedImageFromAlbum(QorUtils::downloadImage, std::string("../Quorvane Images/d.jpg"), cb); }));
  EXPECT_TRUE(fs::exists(pictures_ / "Quorvane Images" / "d.jpg"));
}
