/*
 * Checks how MediaUtils prepares pictures: compressing them, telling pictures from videos, making
 * thumbnails, turning them into Base64 and drawing them to a given size. The source files are made
 * once with ffmpeg into a shared folder that the tests only read through path(), while results and
 * per-test copies go to the fresh root and input folders of MediaPrep. Pictures with more pixels
 * than the limit are built byte by byte in memory, so that a small file can claim a huge size.
 * Results are read back with libvips, QorImage or plain file reads and compared with the source.
 */
#include <vips/vips8>

#include "media_prep_support.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_encryption.h"

using namespace quorvane;
using namespace mediatest;

namespace {

// Pictures made once for the whole suite.
class Images : public MediaPrep {
 protected:
  static void SetUpTestSuite() {
    // Has to come first, because path() looks inside this folder and every fixture below is named
    // through it.
    dir_ = new qortest::TempDir();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "2", path("photo.jpg")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1", path("small.png")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", path("tiny.png")});
    // A clip that is red for 0.4 s and blue after, and the same turned by 90° in its metadata.
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=10:d=0.4", "-f", "lavfi", "-i",
            "color=c=blue:s=160x120:r=10:d=0.8", "-filter_complex", "[0][1]concat=n=2:v=1", "-pix_fmt", "yuv420p",
            "-c:v", "mpeg4", path("clip.mov")});
    // The streams are copied, not encoded again, so the stored frames stay 160 × 120 and only the
    // rotation differs. A reader that ignores it would report the wrong shape.
    ffmpeg({"-i", path("clip.mov"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path("turned.mov")});
    auto jpeg = readBytes(path("photo.jpg"));
    // The first half keeps the JPEG header, so the file still looks like a picture and the loss
    // shows only once its pixels are decoded.
    jpeg.resize(jpeg.size() / 2);
    writeBytes(path("truncated.jpg"), jpeg);
    writeText(path("notes.jpg"), "not a picture at all");
    writeText(path("notes.mov"), "not a video either");
    writeBytes(path("bomb.jpg"), claimingSize());
  }
  // Ends the folder that SetUpTestSuite made with new; it lives across all tests of the suite,
  // unlike the folders of MediaPrep, which are members of each test.
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }

  // A small JPEG whose header claims 60000 × 60000 pixels.
  static std::vector<std::uint8_t> claimingSize() {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", path("tiny.jpg")});
    auto bytes = readBytes(path("tiny.jpg"));
    // Looks for the frame header, marker FF C0 (baseline) or FF C2 (progressive). After the marker
    // come two bytes of length and one of precision, so the height starts at i + 5 and the width
    // at i + 7. The bound i + 9 < size keeps i + 8 inside the data.
    for (std::size_t i = 0; i + 9 < bytes.size(); ++i) {
      if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
        // Both sizes are big-endian: 0xEA60 is 234 × 256 + 96 = 60000.
        bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60;  // height 60000
        bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;  // width 60000
        break;
      }
    }
    return bytes;
  }

  // A whole, valid PNG of width × height black pixels (1-bit grey): a few hundred kilobytes whose
  // pixels are as many as it claims. Its compressed rows are one fixed-code deflate block: a zero
  // byte, then copies of the 258 bytes before.
  static std::vector<std::uint8_t> blackPng(std::uint32_t width, std::uint32_t height) {
    // The two-byte zlib header for deflate. Read as one number, 0x7801 is 30721 = 31 × 991, and
    // the format demands a multiple of 31.
    std::vector<std::uint8_t> z{0x78, 0x01};
    std::uint64_t acc = 0;
    int bits = 0;
    // Fewer than 8 bits are left in acc after each call, and no call adds more than 8, so the
    // 64-bit store cannot overflow.
    auto put = [&](std::uint32_t value, int count) {  // LSB first
      acc |= std::uint64_t(value) << bits;
      bits += count;
      while (bits >= 8) z.push_back(std::uint8_t(acc)), acc >>= 8, bits -= 8;
    };
    // Deflate packs plain numbers from the lowest bit but Huffman codes from the highest, so the
    // code is mirrored before put() sees it: 0xC5 (11000101) goes in as 0xA3 (10100011).
    auto code = [&](std::uint32_t value, int count) {  // Huffman codes go MSB first
      std::uint32_t reversed = 0;
      for (int i = 0; i < count; ++i) reversed |= ((value >> i) & 1u) << (count - 1 - i);
      put(reversed, count);
    };
    // For 20000 × 10001 a row is 2500 bytes of pixels plus the filter byte, so total is 2501 ×
    // 10001 = 25,012,501. The cast comes before the multiplication by height, which is therefore
    // done in 64 bits.
    const std::uint64_t total = std::uint64_t((width + 7) / 8 + 1) * height;  // a filter byte per row
    put(1, 1), put(1, 2);    // the last block, fixed codes
    // The copies that follow reach back one byte, so one real byte must be written first. Literals
    // 0 to 143 have the 8-bit fixed codes from 0x30 up, which makes literal 0 the code 0x30.
    code(0x30, 8);           // literal 0
    std::uint64_t left = total - 1;
    // Length 258 is symbol 285; symbols 280 to 287 have the codes from 0xC0 up, giving 0xC0 + 5 =
    // 0xC5. Neither it nor distance code 0 takes extra bits. For 20000 × 10001 this makes 96,947
    // copies and leaves 174 bytes for the literals below.
    for (; left >= 258; left -= 258) code(0xC5, 8), code(0, 5);  // length 258, distance 1
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    // Pads the last byte with zero bits; without this the tail of the end code would stay in acc
    // and never reach z.
    if (bits) put(0, 8 - bits);
    // Adler-32 keeps two sums. Over zero bytes the low one stays 1 and the high one grows by 1 per
    // byte, so it is total mod 65521: 25,012,501 gives 49,000.
    const std::uint32_t adler = std::uint32_t((total % 65521) << 16 | 1);  // of zeros only
    for (int i = 3; i >= 0; --i) z.push_back(std::uint8_t(adler >> (8 * i)));

    auto crc = [](const std::uint8_t* p, std::size_t n) {
      std::uint32_t c = 0xFFFFFFFFu;
      for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      }
      return ~c;
    };
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
      for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    // The length counts the data alone, while the CRC covers the type and the data. That is why
    // the two are joined in body before the checksum is taken.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
      be32(png, std::uint32_t(data.size()));
      // Takes the four letters only, leaving out the terminating zero of the string literal.
      std::vector<std::uint8_t> body(type, type + 4);
      body.insert(body.end(), data.begin(), data.end());
      png.insert(png.end(), body.begin(), body.end());
      be32(png, crc(body.data(), body.size()));
    };
    std::vector<std::uint8_t> header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter choice, no interlace
    chunk("IHDR", header);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
  }

  static std::pair<int, int> sizeOf(const std::vector<std::uint8_t>& bytes) {
    // The image refers to the caller's bytes instead of copying them, so it must not outlive them;
    // here it ends with this function.
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    return {image.width(), image.height()};
  }

  static qortest::TempDir* dir_;
};
qortest::TempDir* Images::dir_ = nullptr;

// The colour at the centre: 'r', 'b' or '?'.
char centre(const QorImage& image) {
  // Gives '!' when no pixels can be had, so a failed decode is not mistaken for a picture of some
  // other colour.
  auto px = image.rgbPixels();
  if (!px) return '!';
  // Three bytes per pixel, row by row: in a 160 × 120 picture the centre is pixel 60 × 160 + 80 =
  // 9680, at byte 29,040.
  const auto* p = &(*px)[(std::size_t(image.height() / 2) * image.width() + image.width() / 2) * 3];
  // The wide margins around pure red and blue leave room for the colour shifts of lossy video
  // coding.
  if (p[0] > 180 && p[2] < 80) return 'r';
  if (p[2] > 180 && p[0] < 80) return 'b';
  return '?';
}

}  // namespace

TEST_F(Images, EachQualityWritesASmallerJpegThatDecodesToTheSameSize) {
  const auto source = readBytes(path("photo.jpg"));
  // Larger than any real file size, so the first quality passes. Each later one must be strictly
  // smaller than the one before, which ties the check to the order best, high, medium, low.
  double previous = 1e18;
  for (auto q : {MediaQuality::best, MediaQuality::high, MediaQuality::medium, MediaQuality::low}) {
    SCOPED_TRACE(int(q));
    auto out = MediaUtils::compressImage(source, q);
    ASSERT_TRUE(out);
    EXPECT_TRUE(isFreshName(out->fileName, "Image", ".jpg")) << out->fileName;
    EXPECT_EQ(out->localUrl, media("Image") / out->fileName);
    EXPECT_EQ(readBytes(out->localUrl), out->data);
    EXPECT_EQ(out->size, double(out->data.size()));
    // MediaPrep turns encryption off before each test, so no key is made.
    EXPECT_EQ(out->fileKey, "");
    EXPECT_EQ(sizeOf(out->data), (std::pair{4000, 3000}));
    EXPECT_LT(out->size, previous);
    previous = out->size;
  }
}

TEST_F(Images, UncompressedWritesTheBytesUnchangedUnderAJpgName) {
  const auto png = readBytes(path("small.png"));
  auto out = MediaUtils::compressImage(png, MediaQuality::uncompressed);
  ASSERT_TRUE(out);
  EXPECT_TRUE(isFreshName(out->fileName, "Image", ".jpg"));
  // The content is still a PNG although the name ends in .jpg: this quality stores what it is
  // given without encoding it again.
  EXPECT_EQ(readBytes(out->localUrl), png);
  EXPECT_EQ(out->size, double(png.size()));
}

TEST_F(Images, WithEncryptionTheSizeIsTheSiblingsAndItDeciphersToThePlainFile) {
  // Must be set before the call, which looks at the setting as it works; MediaPrep turns it off
  // again afterwards.
  QorDefaults::setEnableFileEncryption(true);
  auto out = MediaUtils::compressImage(readBytes(path("small.png")), MediaQuality::high);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->fileKey.size(), 32u);
  const std::string sibling = out->fileName.substr(0, out->fileName.find('.')) + "-encrypted.jpg";
  ASSERT_TRUE(fs::exists(media("Image") / sibling));
  // With encryption on, size describes the enciphered file while data still holds the plain bytes,
  // so the two need not agree.
  EXPECT_EQ(out->size, double(fs::file_size(media("Image") / sibling)));
  auto [plain, name] = QorEncryption::decryptFile(media("Image"), sibling, out->fileKey);
  ASSERT_TRUE(plain);
  EXPECT_EQ(readBytes(*plain), out->data);
}

TEST_F(Images, BadPicturesGiveNothingAndWriteNothing) {
  // Three ways to fail: no picture at all, a good header with half its data, and a header claiming
  // 60000 × 60000 = 3.6 gigapixels.
  for (const char* name : {"notes.jpg", "truncated.jpg", "bomb.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MediaUtils::compressImage(readBytes(path(name)), MediaQuality::high));
  }
  EXPECT_FALSE(MediaUtils::compressImage({}, MediaQuality::best));
  // filesIn also returns an empty list when the folder does not exist, so this holds whether or
  // not the folder was made.
  EXPECT_TRUE(filesIn(media("Image")).empty());
}

TEST_F(Images, InformationOfAFileTellsPicturesFromVideosByTheExtension) {
  // The upper-case extension checks that the kind is found without regard to case.
  fs::copy_file(path("small.png"), input("Shot.PNG"));
  struct Case {
    std::string file;
    bool isVideo;
    std::optional<std::pair<int, int>> size;  // none: empty images
    char colour;
  } cases[] = {
      {input("Shot.PNG"), false, std::pair{640, 480}, '?'},
      {path("clip.mov"), true, std::pair{160, 120}, 'b'},   // the picture at 0.5 s
      {path("turned.mov"), true, std::pair{120, 160}, 'b'},  // upright
      {path("notes.mov"), true, std::nullopt, ' '},
      {path("notes.jpg"), false, std::nullopt, ' '},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto info = MediaUtils::getAssetsImageInfo(fs::path(c.file));
    // Files that cannot be decoded still give an answer with name, bytes, size and kind; only
    // image and thumbnail are empty. A file that does not exist gives nothing at all, as the last
    // check shows.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileName, fs::path(c.file).filename().string());
    EXPECT_EQ(info->data, readBytes(c.file));
    EXPECT_EQ(info->size, double(fs::file_size(c.file)));
    EXPECT_EQ(info->isVideo, c.isVideo);
    ASSERT_EQ(info->image.has_value(), c.size.has_value());
    ASSERT_EQ(info->thumbnail.has_value(), c.size.has_value());
    // From here on image and thumbnail are dereferenced, which is allowed only when the case
    // expects a size.
    if (!c.size) continue;
    EXPECT_EQ(std::pair(info->image->width(), info->image->height()), *c.size);
    EXPECT_EQ(std::pair(info->thumbnail->width(), info->thumbnail->height()), *c.size);
    if (c.colour != '?') {
      EXPECT_EQ(centre(*info->image), c.colour);
    }
  }
  EXPECT_FALSE(MediaUtils::getAssetsImageInfo(fs::path(input("missing.png"))));
}

TEST_F(Images, PhotoAssetsAreFilesProbedForTheirKind) {
  fs::copy_file(path("small.png"), input("IMG_0001.png"));
  fs::copy_file(path("clip.mov"), input("IMG_0002.mov"));
  fs::copy_file(path("small.png"), input("picture.mov"));  // the content decides, not the name
  struct Case {
    std::string name;
    bool exists, image, video;
  } cases[] = {
      {"IMG_0001.png", true, true, false},
      {"IMG_0002.mov", true, false, true},
      {"picture.mov", true, true, false},
      {"missing.png", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoAsset asset{input(c.name)};
    EXPECT_EQ(MediaUtils::getPHAssetFileName(asset), c.exists ? std::optional(c.name) : std::nullopt);
    EXPECT_EQ(MediaUtils::isImageAsset(asset), c.image);
    EXPECT_EQ(MediaUtils::isVideoAsset(asset), c.video);
    auto info = MediaUtils::getAssetsImageInfo(asset);
    // An answer exists only for a recognised kind, unlike the lookup by path, which also answers
    // for files it cannot decode.
    ASSERT_EQ(info.has_value(), c.image || c.video);
    if (!info) continue;
    EXPECT_EQ(info->fileName, c.name);
    EXPECT_EQ(info->isVideo, c.video);
    EXPECT_EQ(info->size, double(info->data.size()));
    // Only a picture is required to come back byte for byte; for a video the test asks just that
    // size matches the data returned.
    if (c.image) {
      EXPECT_EQ(info->data, readBytes(asset.file));
    }
    ASSERT_TRUE(info->thumbnail);
    // The longer side becomes 32 and the other follows the shape: 640 × 480 would fit as 32 × 24.
    EXPECT_EQ(std::max(info->thumbnail->width(), info->thumbnail->height()), 32);
  }
  writeText(input("notes.txt"), "text");
  EXPECT_FALSE(MediaUtils::getAssetsImageInfo(PhotoAsset{input("notes.txt")}));
}

// A picture above the pixel limit cannot be fitted into 32 × 32: the asset still reads, with no
// thumbnail, never the whole picture in its place.
TEST_F(Images, AnAssetTooLargeToScaleHasNoThumbnail) {
  // 20000 × 10000 is exactly 200 million pixels, so the one extra row puts it over the limit.
  const auto bytes = blackPng(20000, 10001);  // 200.02 megapixels
  writeBytes(input("IMG_0003.png"), bytes);
  auto info = MediaUtils::getAssetsImageInfo(PhotoAsset{input("IMG_0003.png")});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data, bytes);
  ASSERT_TRUE(info->image);
  EXPECT_EQ(info->image->width(), 20000);
  // The message dereferences the thumbnail, which is fine because it is evaluated only when the
  // check fails, that is, when there is a thumbnail.
  EXPECT_FALSE(info->thumbnail) << info->thumbnail->width() << " x " << info->thumbnail->height();
}

TEST_F(Images, MediaFormatsAreCheckedWithoutRegardToCase) {
  struct Case {
    std::string format;
    bool accepted;
  } cases[] = {{"PNG", true}, {"MOV", true}, {"jpeg", true}, {"HeIfS", true}, {"hevc", true}, {"mp4", true},
               {"", false},   {"webp", false}, {"mkv", false}, {".png", false}, {"png ", false}};
  // The whole text has to match: a leading dot or a trailing space is enough to be refused, as
  // nothing is trimmed.
  for (const auto& c : cases) EXPECT_EQ(MediaUtils::checkMediaFileFormat(c.format), c.accepted) << c.format;
}

// A small file that claims more pixels than the picture limit (200 megapixels) is never decoded:
// every encoding of it fails at once with its usual failure value. Just below the limit it is
// an ordinary picture.
TEST_F(Images, APictureAboveThePixelLimitIsNeverDecoded) {
  const auto over = QorImage::fromData(blackPng(20000, 10001));  // 200.02 megapixels
  ASSERT_TRUE(over);
  EXPECT_EQ(over->width(), 20000) << "the size still reads";
  // The two Base64 functions report failure as an empty string, the QorImage methods as an empty
  // optional.
  EXPECT_EQ(MediaUtils::convertImageToBase64String(*over), "");
  EXPECT_FALSE(over->jpegData(0.5));
  EXPECT_FALSE(over->rgbPixels());
  EXPECT_EQ(MediaUtils::convertImageToBase64(*over), "");

  // The same builder at an ordinary size, which shows that the failures above come from the pixel
  // count and not from the way the file is made.
  const auto small = QorImage::fromData(blackPng(300, 200));
  ASSERT_TRUE(small);
  // Black is neither red nor blue, so '?' is right; '!' would mean that the pixels could not be
  // read.
  EXPECT_EQ(centre(*small), '?');
  EXPECT_TRUE(small->jpegData(0.5));
  EXPECT_FALSE(MediaUtils::convertImageToBase64String(*small).empty());
}

TEST_F(Images, Base64FormsOfAPicture) {
  auto small = *QorImage::fromFile(path("tiny.png"));
  // Small enough as PNG: the PNG itself.
  std::string text = MediaUtils::convertImageToBase64String(small);
  auto back = MediaUtils::base64ToImage(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 64);
  EXPECT_EQ(text.substr(0, 4), "iVBO");  // PNG signature in Base64

  // A large photo is halved until its JPEG is under 3000 bytes.
  auto photo = *QorImage::fromFile(path("photo.jpg"));
  text = MediaUtils::convertImageToBase64String(photo);
  EXPECT_EQ(text.substr(0, 4), "/9j/");  // JPEG
  back = MediaUtils::base64ToImage(text);
  ASSERT_TRUE(back);
  // Four Base64 characters carry three bytes. Padding can only make this estimate slightly larger
  // than the real JPEG, so the check is never too lenient.
  EXPECT_LT(text.size() * 3 / 4, 3000u);
  // The allowed widths are 125, 62, 31 and 15. How many halvings are needed depends on how well
  // the encoder does, so the test accepts a range.
  EXPECT_TRUE(back->width() == 4000 >> 5 || back->width() == 4000 >> 6 || back->width() == 4000 >> 7 ||
              back->width() == 4000 >> 8)
      << back->width();

  // A picture that cannot shrink below the bound ends with its last good encoding.
  std::vector<std::uint8_t> noise(3 * 4000 * 3);
  // A multiplicative hash gives bytes that look random, and so compress badly, yet are the same on
  // every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 2654435761u >> 13);
  // At 3 pixels wide and 4000 high, the strip has hardly any width left to halve.
  auto strip = *QorImage::fromPixels(3, 4000, 3, noise);
  text = MediaUtils::convertImageToBase64String(strip);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(MediaUtils::base64ToImage(text));

  // JPEG at 0.1.
  text = MediaUtils::convertImageToBase64(small);
  EXPECT_EQ(text.substr(0, 4), "/9j/");

  // Decoding skips line breaks and other characters outside the alphabet.
  std::string wrapped;
  // Breaks the text every 60 characters; substr shortens the last piece by itself.
  for (std::size_t i = 0; i < text.size(); i += 60) wrapped += text.substr(i, 60) + "\r\n";
  ASSERT_TRUE(MediaUtils::base64ToImage(wrapped));
  EXPECT_EQ(MediaUtils::base64ToImage(wrapped)->width(), 64);
  // Valid Base64 whose bytes are no picture, so the failure comes from the image step and not from
  // the alphabet.
  EXPECT_FALSE(MediaUtils::base64ToImage("bm90IGFuIGltYWdl"));  // "not an image"
  EXPECT_FALSE(MediaUtils::base64ToImage(""));
}

TEST_F(Images, CapturedImagesAreDrawnIntoTheGivenSize) {
  auto photo = *QorImage::fromFile(path("small.png"));
  struct Case {
    bool withImage;
    double w, h;
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {true, 100, 300, std::pair{100, 300}},
      {true, 1280.4, 720.6, std::pair{1280, 721}},
      {false, 20, 10, std::pair{20, 10}},
      {true, 0, 10, std::nullopt},
      {false, -5, 10, std::nullopt},
      {true, 100000, 10, std::nullopt},
      {false, std::nan(""), 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto out = MediaUtils::compressCapturedImage(c.withImage ? std::optional(photo) : std::nullopt, c.w, c.h);
    ASSERT_EQ(out.has_value(), c.size.has_value());
    if (!out) continue;
    EXPECT_EQ(std::pair(out->width(), out->height()), *c.size);
    EXPECT_TRUE(out->jpegData(0.5));
  }
}
