/*
 * Runs audio and document files through MediaUtils and checks what is reported and what lands in
 * the media folders. Two helpers turn the callback interface into plain return values, which the
 * tests compare with the input and with the stored copy. They rely on the callback having run
 * before the process call returns, because it writes to a local variable and nothing waits for it.
 * The checks cover the order of the refusals, the naming of copies, file permissions and the extra
 * file written when encryption is on.
 */
#include <sys/stat.h>

#include "media_prep_support.h"
#include "quorvane/media_utils.h"

using namespace quorvane;
using namespace mediatest;

namespace {

// The maximum is passed to the processing calls in units of this size: 1.0 admits 1048576 bytes
// and refuses 1048577.
constexpr std::uintmax_t kMiB = 1048576;

// The defaults of -1 differ from the 0 that a failure reports, so a callback that never ran cannot
// pass for a refusal.
struct AudioOutcome {
  int calls = 0;
  bool ok = false;
  std::string name;
  std::optional<fs::path> url;
  double size = -1, duration = -1;
  std::string key;
};

AudioOutcome audio(const fs::path& file, double max) {
  AudioOutcome out;
  MediaUtils::processAudio(file, max, [&](bool ok, std::string name, std::optional<fs::path> url, double size,
                                          double duration, std::string key) {
    // The new value is built from the old count before it is assigned, so calls keeps adding up
    // while the other fields show the latest callback.
    out = {out.calls + 1, ok, name, url, size, duration, key};
  });
  return out;
}

struct DocumentOutcome {
  int calls = 0;
  bool ok = false;
  std::optional<fs::path> url;
  double size = -1;
  std::string name, message;
};

DocumentOutcome document(const fs::path& file, double max) {
  DocumentOutcome out;
  MediaUtils::processDocument(file, max, [&](bool ok, std::optional<fs::path> url, double size, std::string name,
                                             std::string message) { out = {out.calls + 1, ok, url, size, name, message}; });
  return out;
}

class AudioAndDocuments : public MediaPrep {};

}  // namespace

TEST_F(AudioAndDocuments, AudioChecksExtensionThenSizeAndCopiesUnderAnAacName) {
  makeSized(input("talk.m4a"), kMiB);
  makeSized(input("over.m4a"), kMiB + 1);
  makeSized(input("song.MP3"), 10);
  makeSized(input("song.ogg"), 10);
  makeSized(input("noextension"), 10);
  // A folder with an accepted extension must be refused too, so checking the name alone is not
  // enough.
  fs::create_directory(input("folder.mp3"));
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"talk.m4a", true},     // exactly the maximum passes
      {"over.m4a", false},    // one byte over
      {"song.MP3", false},    // extensions are case-sensitive
      {"song.ogg", false},    {"noextension", false}, {"missing.wav", false}, {"folder.mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = audio(input(c.name), 1.0);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.name, "");
      EXPECT_FALSE(out.url);
      EXPECT_EQ(out.size, 0);
      EXPECT_EQ(out.duration, 0);
      EXPECT_EQ(out.key, "");
      continue;
    }
    // The copy is named .aac whatever the source format, but its bytes stay the same; nothing is
    // converted.
    EXPECT_TRUE(isFreshName(out.name, "Audio", ".aac")) << out.name;
    EXPECT_EQ(out.url, media("Audio") / out.name);
    EXPECT_EQ(readBytes(*out.url), readBytes(input(c.name)));
    EXPECT_EQ(out.size, double(kMiB));
    EXPECT_EQ(out.key, "");
  }
  // Seven inputs with one success leave one file, so a refused input must not leave a partial copy
  // behind.
  EXPECT_EQ(filesIn(media("Audio")).size(), 1u) << "failures write nothing";
}

TEST_F(AudioAndDocuments, AudioOfEveryFormatIsCopiedByteForByteWithItsDuration) {
  ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2.5", "-c:a", "aac", input("voice.m4a")});
  ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2.5", "-c:a", "libmp3lame", input("voice.mp3")});
  ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2.5", input("voice.wav")});
  for (const char* name : {"voice.m4a", "voice.mp3", "voice.wav"}) {
    SCOPED_TRACE(name);
    auto out = audio(input(name), 50);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(fs::path(out.name).extension(), ".aac");
    EXPECT_EQ(readBytes(*out.url), readBytes(input(name)));
    // Durations are in milliseconds: 2.5 seconds is 2500. The margin allows for the padding that
    // compressed formats add at the ends.
    EXPECT_NEAR(out.duration, 2500, 60);
  }
}

TEST_F(AudioAndDocuments, WithEncryptionAudioReportsTheKeyAndThePlainSizeAndDocumentsGetASibling) {
  QorDefaults::setEnableFileEncryption(true);
  makeSized(input("talk.m4a"), 1000);
  auto a = audio(input("talk.m4a"), 1);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.key.size(), 32u);
  // This is the size of the input, not of its encrypted sibling.
  EXPECT_EQ(a.size, 1000);
  // The sibling's name is the copy's name up to the first dot plus "-encrypted.aac", in the same
  // folder.
  EXPECT_TRUE(fs::exists(media("Audio") / (a.name.substr(0, a.name.find('.')) + "-encrypted.aac")));

  writeText(input("Report.pdf"), "%PDF-1.4 a report");
  auto d = document(input("Report.pdf"), 1);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.message, "");
  EXPECT_TRUE(fs::exists(media("Document") / "Report-encrypted.pdf"));
}

TEST_F(AudioAndDocuments, DocumentsAreCheckedInOrderWithTheirTexts) {
  makeSized(input("Report.pdf"), 2 * kMiB);
  makeSized(input("Big.pdf"), 2 * kMiB + 1);
  makeSized(input("Caps.PDF"), 10);
  // Only the last extension counts, so this file is judged as gz and refused.
  makeSized(input("archive.tar.gz"), 10);
  makeSized(input("Big.exe"), 3 * kMiB);  // the extension is checked before the size
  const std::string ext = MediaUtils::kDocumentExtensionMessage;
  struct Case {
    std::string name;
    bool ok;
    std::string message;
  } cases[] = {
      {"Report.pdf", true, ""},
      {"Big.pdf", false, "File size is too large"},
      {"Caps.PDF", false, ext},
      {"archive.tar.gz", false, ext},
      {"Big.exe", false, ext},
      {"missing.pdf", false, ""},
  };
  // The expected text is spelled out once here, because comparing with the constant alone would
  // not notice a change to its wording.
  EXPECT_EQ(ext, "You can upload only .pdf, .xls, .xlsx, .doc, .docx, .txt, .ppt, .zip, .rar, .pptx, .csv files");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = document(input(c.name), 2.0);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.message, c.message);
    if (!c.ok) {
      EXPECT_FALSE(out.url);
      EXPECT_EQ(out.size, 0);
      EXPECT_EQ(out.name, "");
      continue;
    }
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.url, media("Document") / c.name);
    EXPECT_EQ(out.size, double(2 * kMiB));
    EXPECT_EQ(readBytes(*out.url), readBytes(input(c.name)));
    struct stat st {};
    ASSERT_EQ(::stat(out.url->c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(filesIn(media("Document")), std::vector<std::string>{"Report.pdf"});
}

TEST_F(AudioAndDocuments, ADocumentNeverReplacesAnotherOfTheSameName) {
  fs::create_directories(input("first"));
  fs::create_directories(input("second"));
  writeText(input("first/Report.pdf"), "first");
  writeText(input("second/Report.pdf"), "second");
  auto one = document(input("first/Report.pdf"), 1);
  auto two = document(input("second/Report.pdf"), 1);
  // The same source is sent a second time and still gets its own number; copies are told apart by
  // name, not by content.
  auto three = document(input("second/Report.pdf"), 1);
  ASSERT_TRUE(one.ok && two.ok && three.ok);
  EXPECT_EQ(one.name, "Report.pdf");
  EXPECT_EQ(two.name, "Report (1).pdf");
  EXPECT_EQ(three.name, "Report (2).pdf");
  EXPECT_EQ(two.url, media("Document") / "Report (1).pdf");
  EXPECT_EQ(readBytes(media("Document") / "Report.pdf"), readBytes(input("first/Report.pdf")));
  EXPECT_EQ(readBytes(*two.url), readBytes(input("second/Report.pdf")));
}

TEST_F(AudioAndDocuments, DocumentExtensionsAreExactAndCaseSensitive) {
  for (const char* e : {"pdf", "doc", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "rar", "zip", "docx"})
    EXPECT_TRUE(MediaUtils::checkFileExtension(e)) << e;
  // The argument is the bare extension: a leading dot, a trailing space or another case makes it
  // unknown.
  for (const char* e : {"", "PDF", "Docx", ".pdf", "pdf ", "gz", "exe", "pages"})
    EXPECT_FALSE(MediaUtils::checkFileExtension(e)) << e;
}
