// Logging: QorLog lines, the stream write loop, LogWriter's appended log and QorLogWriter's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log_writer.h"
#include "core/long_date_formatter.h"
#include "core/output_stream.h"
#include "platform/locations.h"
#include "quorvane/qor_log.h"
#include "support/test_support.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line feeds as they are on disk. A file that cannot be opened reads as the
// empty text, so a test that must tell a missing file from an empty one asks fs::exists instead.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the nine permission bits are kept. The struct starts zeroed, so a failed stat answers 0,
// which no expectation of 0600 can take for a match.
unsigned mode(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A separator at the very end opens no further part: "a\nb" and "a\nb\n" both give two parts. Line
// counts therefore agree for LogWriter, which puts the line feed between lines, and QorLogWriter,
// which puts it after each; the tests check the last character separately.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Every test gets a device root of its own.
class Logging : public ::testing::Test {
 protected:
  // The writers under test are shared by the whole process and outlive a test, so the root has to
  // change before the body asks for a path. For the same reason documents() asks Locations again
  // at each call and keeps no path from an earlier root.
  void SetUp() override { platform::Locations::setDeviceRoot(root.path()); }
  fs::path documents() { return platform::Locations::documentsDirectory(); }
  qortest::TempDir root;
};

}  // namespace

// ---- QorLog ---------------------------------------------------------------------------------

TEST(QorLog, LinesAreBuiltFromFourPiecesAndNeverFormatted) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it has to be taken off again before the
  // test returns. The line arrives as a view; emplace_back makes a string of its own from it.
  QorLog::setSink([&](std::string_view line) { lines.emplace_back(line); });
  QorLog::DLog();
  QorLog::DLog("start");
  QorLog::DLog(std::nullopt, "only two");
  // Percent signs in either piece must come out untouched: a line that went through a printf-style
  // call would read arguments that were never passed, or write through %n.
  QorLog::DLog("100% %s %n", "50%d");
  QorLog::DLog("count", 42);
  QorLog::DLog("flag", true);
  QorLog::DLog("text", std::string("as is"));
  // An empty optional as second piece counts as no piece at all and gives the "No Param2" text,
  // while a filled one prints its value alone.
  QorLog::DLog("absent", std::optional<int>());
  QorLog::DLog("present", std::optional<int>(7));
  QorLog::setSink(nullptr);
  const std::vector<std::string> expected = {
      "QorLog  param1 : No Param , Param2 : No Param2",
      "QorLog  param1 : start , Param2 : No Param2",
      "QorLog  param1 : No Param , Param2 : only two",
      "QorLog  param1 : 100% %s %n , Param2 : 50%d",
      "QorLog  param1 : count , Param2 : 42",
      "QorLog  param1 : flag , Param2 : true",
      "QorLog  param1 : text , Param2 : as is",
      "QorLog  param1 : absent , Param2 : No Param2",
      "QorLog  param1 : present , Param2 : 7",
  };
  EXPECT_EQ(lines, expected);
}

// ---- The stream write loop ------------------------------------------------------------------

namespace {
// A stream that answers each write with the next scripted count (then with `size`).
class ScriptedStream : public OutputStream {
 public:
  explicit ScriptedStream(std::vector<ssize_t> script) : script_(std::move(script)) {}
  ssize_t write(const std::uint8_t* bytes, std::size_t size) override {
    ++calls;
    // Once the script has run out, the whole remainder is taken, so a loop that carries on too
    // long still comes to an end and fails by its call count rather than hanging the run.
    ssize_t n = next_ < script_.size() ? script_[next_++] : static_cast<ssize_t>(size);
    // Only a positive count takes bytes. With {1, 2, 1} and "hello" the stream takes "h", "el" and
    // "l", then "o" by the default answer: four calls. A scripted count must not exceed what is
    // left to write, because it is used as the length of the read from bytes.
    if (n > 0) written.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    return n;
  }
  int calls = 0;
  std::string written;

 private:
  std::vector<ssize_t> script_;
  std::size_t next_ = 0;
};
}  // namespace

// A count of zero has to end the loop just as a negative one does. In the zero case a loop that
// tried again would use up the four zeros, have "llo" accepted at the sixth call and report
// success; the expected error, the text "he" and the limit of two calls each catch that. Text that
// is not valid UTF-8 fails before the first write unless lossy is set, and then the bad byte
// becomes the three bytes of U+FFFD.
TEST(WriteString, WritesEverythingOrFailsWithoutSpinning) {
  struct Case {
    const char* what;
    std::string text;
    bool lossy;
    std::vector<ssize_t> script;
    std::optional<OutputStreamError> error;
    std::string written;
    int maxCalls;
  } cases[] = {
      {"all at once", "hello", false, {}, std::nullopt, "hello", 1},
      {"short writes", "hello", false, {1, 2, 1}, std::nullopt, "hello", 4},
      {"empty text asks nothing", "", false, {}, std::nullopt, "", 0},
      {"negative count", "hello", false, {2, -1}, OutputStreamError::writeFailure, "he", 2},
      {"zero count stops", "hello", false, {2, 0, 0, 0, 0}, OutputStreamError::writeFailure, "he", 2},
      {"invalid UTF-8", "bad\xFF", false, {}, OutputStreamError::stringConversionFailure, "", 0},
      {"invalid UTF-8, lossy", "bad\xFF!", true, {}, std::nullopt, "bad\xEF\xBF\xBD!", 1},
  };
  for (const auto& c : cases) {
    ScriptedStream stream(c.script);
    EXPECT_EQ(writeString(stream, c.text, TextEncoding::utf8, c.lossy), c.error) << c.what;
    EXPECT_EQ(stream.written, c.written) << c.what;
    // An upper bound, not an exact count: what matters is that the loop does not call more often
    // than the answers require.
    EXPECT_LE(stream.calls, c.maxCalls) << c.what;
  }
}

// ---- Date format ----------------------------------------------------------------------------

TEST(LongDateFormatter, LongDateAndTimeInTheDefaultLocaleAndZone) {
  UErrorCode status = U_ZERO_ERROR;
  // Both defaults belong to the process and must be in place before the formatter is made.
  // adoptDefault takes ownership of the zone that createTimeZone returns, so nothing deletes it
  // here.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  LongDateFormatter formatter;
  // 24 * 31 + 13 hours are 31 days and 13 hours after the epoch, which is 1 February 1970 at 13:00
  // UTC, or 1:00:00 PM. The parts are looked for one by one because the words and kinds of space
  // between them depend on ICU's locale data.
  const std::string text = formatter.format(std::chrono::system_clock::time_point(std::chrono::hours(24 * 31 + 13)));
  EXPECT_NE(text.find("February 1, 1970"), std::string::npos) << text;
  EXPECT_NE(text.find("1:00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("PM"), std::string::npos) << text;
  EXPECT_NE(text.find("UTC"), std::string::npos) << text;
}

// The text kept for a second is never handed out for another: each moment, in an order that goes
// forward, across a second and back, reads as a formatter that never formatted before reads it.
TEST(LongDateFormatter, MomentsWithinASecondShareItsTextAndNoOtherSecondGetsIt) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point t0(milliseconds(1'700'000'000'000));
  // 0, 400 and 999 fall in second 0 and 1000 in second 1. The step back to -1 lands in second -1,
  // the second 400 returns to second 0 after two others, -1000 is the first moment of second -1
  // and -1001 the last of second -2. Eight moments thus give four texts.
  const std::vector<milliseconds> moments = {milliseconds(0),    milliseconds(400), milliseconds(999),
                                             milliseconds(1000), milliseconds(-1),  milliseconds(400),
                                             milliseconds(-1000), milliseconds(-1001)};
  LongDateFormatter kept;
  std::set<std::string> texts;
  for (const auto offset : moments) {
    // A new formatter for each moment has no earlier text to hand out, which makes it the measure
    // for the one that is kept.
    LongDateFormatter fresh;
    const std::string text = kept.format(t0 + offset);
    EXPECT_EQ(text, fresh.format(t0 + offset)) << offset.count();
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 4u);  // seconds -2, -1, 0 and 1
}

// ---- LogWriter ------------------------------------------------------------------------------

TEST_F(Logging, LogWriterStartsWithoutLineFeedAndSeparatesLaterLines) {
  const fs::path file = LogWriter::fileURL();
  EXPECT_EQ(file, documents() / "debug_logs.txt");
  LogWriter::shared().write("first");
  std::string content = readFile(file);
  // Being longer than the three blanks and the text shows that something, the date, stands in
  // front of them.
  ASSERT_GT(content.size(), std::string("   first").size());
  EXPECT_EQ(content.find('\n'), std::string::npos);
  // Eight characters: three blanks and the five of "first".
  EXPECT_EQ(content.substr(content.size() - 8), "   first");
  EXPECT_EQ(mode(file), 0600u);

  LogWriter::shared().write("second");
  content = readFile(file);
  auto lines = split(content, '\n');
  ASSERT_EQ(lines.size(), 2u);
  // The line feed is written before a later line, not after it, so the file never ends with one
  // here.
  EXPECT_NE(content.back(), '\n');
  EXPECT_TRUE(lines[0].ends_with("   first"));
  EXPECT_TRUE(lines[1].ends_with("   second"));
  // Both lines carry the same kind of date before the three blanks.
  EXPECT_EQ(lines[0].substr(0, 4), lines[1].substr(0, 4));
}

TEST_F(Logging, LogWriterMakesAMissingDocumentsFolderAndStartsItsFileWithoutLineFeed) {
  const fs::path file = LogWriter::fileURL();
  // The folder goes as well, so the writer has to make it again before it can create the file. A
  // file it creates itself gets no leading line feed.
  fs::remove_all(file.parent_path());
  LogWriter::shared().write("first");
  const std::string content = readFile(file);
  EXPECT_EQ(content.find('\n'), std::string::npos) << content;
  EXPECT_TRUE(content.ends_with("   first")) << content;
  EXPECT_EQ(mode(file), 0600u);
}

// What decides on the leading line feed is whether the file was there, not whether it held
// anything: an empty existing file starts with "\n", and one with "old line" continues with "\n"
// after those eight characters. The mode is set to 0644 first, so that 0600 afterwards can only
// come from the write.
TEST_F(Logging, LogWriterAppendsToAnExistingFileAfterALineFeedAndMakesItOwnerOnly) {
  const fs::path file = LogWriter::fileURL();
  struct Case {
    std::string before;
  } cases[] = {{""}, {"old line"}};
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.before;
    fs::permissions(file, fs::perms(0644));
    LogWriter::shared().write("new");
    const std::string content = readFile(file);
    EXPECT_EQ(content.substr(0, c.before.size() + 1), c.before + "\n");
    EXPECT_TRUE(content.ends_with("   new"));
    EXPECT_EQ(mode(file), 0600u);
  }
}

// The writer keeps the file open between lines: a file removed, or replaced by another, between
// two lines must not swallow the next one, and a forked child (which inherits the open file)
// still waits for another writer's lock.
TEST_F(Logging, LogWriterFollowsTheFileWhenItIsRemovedReplacedOrWrittenByAForkedChild) {
  const fs::path file = LogWriter::fileURL();
  LogWriter::shared().write("a");

  fs::remove(file);
  // The path has no file now, so this line must go to a new one and start it without a line feed;
  // a writer that trusted its open descriptor would write into the removed file.
  LogWriter::shared().write("b");
  std::string content = readFile(file);
  EXPECT_EQ(content.find('\n'), std::string::npos) << content;
  EXPECT_TRUE(content.ends_with("   b")) << content;

  const fs::path other = file.parent_path() / "other.txt";
  std::ofstream(other, std::ios::binary) << "old";
  // The rename puts another file under the same path. Since that file exists already, the next
  // line follows "old" after a line feed.
  fs::rename(other, file);
  LogWriter::shared().write("c");
  content = readFile(file);
  EXPECT_TRUE(content.starts_with("old\n")) << content;
  EXPECT_TRUE(content.ends_with("   c")) << content;

  // Another writer holds the file's lock while the child writes: the child's line waits for it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so this lock also holds off the writer's
  // own descriptor for the same path, even though the child inherits both.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the remaining tests nor the exit handlers
  // and static destructors it shares with the parent.
  if (child == 0) {
    LogWriter::shared().write("from the child");
    ::_exit(0);
  }
  // Gives the child time to reach the lock. Whether it is waiting there or has not come so far,
  // its line must not be in the file yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(readFile(file).find("from the child"), std::string::npos) << "written under the parent's lock";
  // Seven bytes: the line feed and "parent". The explicit unlock that follows is needed, as the
  // child still holds a copy of this descriptor: close alone would leave the lock in place and the
  // child waiting on it.
  ASSERT_EQ(::write(fd, "\nparent", 7), 7);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  int status = 0;
  // The child's line is certain to be in the file only after it has ended, so the file is read
  // after this wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  content = readFile(file);
  EXPECT_LT(content.find("parent"), content.find("from the child")) << content;
}

TEST_F(Logging, LogWriterLosesNoLineUnderConcurrentWriters) {
  constexpr int kThreads = 8, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogWriter::shared().write("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = split(readFile(LogWriter::fileURL()), '\n');
  // 8 threads with 50 lines each make 400. Two lines run together would lower the count and a
  // stray line feed would raise it; the set below then shows that all 400 texts differ, so none
  // was written twice in place of another.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    auto at = line.rfind("   ");
    ASSERT_NE(at, std::string::npos) << line;
    seen.insert(line.substr(at + 3));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// ---- QorLogWriter ---------------------------------------------------------------------------

TEST_F(Logging, QorLogWriterFilesAndSharedInstance) {
  auto writer = QorLogWriter::sharedInstance();
  EXPECT_EQ(writer, QorLogWriter::sharedInstance());
  EXPECT_EQ(writer->logFileName(), "tarvik_logs.txt");
  EXPECT_EQ(writer->vcfFileName(), "contacts.vcf");
  EXPECT_EQ(writer->getLogFileURL(), documents() / "tarvik_logs.txt");
  EXPECT_EQ(writer->getVCFFileURL(), documents() / "contacts.vcf");
  // Asking for the URLs must not create the files.
  EXPECT_FALSE(fs::exists(writer->getLogFileURL()));

  auto replacement = std::make_shared<QorLogWriter>();
  QorLogWriter::setSharedInstance(replacement);
  EXPECT_EQ(QorLogWriter::sharedInstance(), replacement);
  // The instance belongs to the process, so the first one is put back for the tests that follow.
  QorLogWriter::setSharedInstance(writer);
}

TEST_F(Logging, WriteTextAppendsLinesEndingWithLineFeed) {
  auto writer = QorLogWriter::sharedInstance();
  writer->writeText("one");
  writer->writeText("two %s");
  const std::string content = readFile(writer->getLogFileURL());
  ASSERT_TRUE(content.ends_with("\n"));
  const auto lines = split(content, '\n');
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("   one"));
  EXPECT_TRUE(lines[1].ends_with("   two %s"));
  EXPECT_EQ(mode(writer->getLogFileURL()), 0600u);
}

TEST_F(Logging, GenerateVCFFileAppendsOneCardPerContactUnescaped) {
  auto writer = QorLogWriter::sharedInstance();
  // An empty list adds no card.
  writer->generateVCFFileFrom({});
  EXPECT_EQ(readFile(writer->getVCFFileURL()), "");
  writer->generateVCFFileFrom({ContactInfo("Ann", "+15550100")});
  // Names go in as they are, so the line feed in "Bo;b\nX" breaks both the N and the FN line in
  // two, and empty fields still give a full card. The second call adds to the file that the first
  // one left.
  writer->generateVCFFileFrom({ContactInfo("Bo;b\nX", "123"), ContactInfo("", "")});
  EXPECT_EQ(readFile(writer->getVCFFileURL()),
            "BEGIN:VCARD\nVERSION:3.0\nN: Ann\nFN: Ann\nTEL;TYPE=WORK,MSG:+15550100\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nN: Bo;b\nX\nFN: Bo;b\nX\nTEL;TYPE=WORK,MSG:123\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nN: \nFN: \nTEL;TYPE=WORK,MSG:\nEND:VCARD\n");
  EXPECT_EQ(mode(writer->getVCFFileURL()), 0600u);
}

TEST_F(Logging, DeleteLogFilesRemovesWhatIsThereInOrder) {
  auto writer = QorLogWriter::sharedInstance();
  // Each round ends with both files gone, so the next starts from an empty folder. Neither a
  // missing log nor a missing card file may keep the other from being removed.
  struct Case {
    bool log, vcf;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    if (c.log) writer->writeText("x");
    if (c.vcf) writer->generateVCFFileFrom({ContactInfo("a", "1")});
    writer->deleteLogFiles();
    EXPECT_FALSE(fs::exists(writer->getLogFileURL())) << c.log << c.vcf;
    EXPECT_FALSE(fs::exists(writer->getVCFFileURL())) << c.log << c.vcf;
  }
}

TEST_F(Logging, DeleteLogFilesStopsWhenTheLogFileCannotBeRemoved) {
  auto writer = QorLogWriter::sharedInstance();
  // A non-empty folder in place of the log file cannot be removed as a file.
  fs::create_directories(writer->getLogFileURL() / "inside");
  writer->generateVCFFileFrom({ContactInfo("a", "1")});
  // The log file comes first, and its failure ends the call: the card file stays although it could
  // have been removed.
  writer->deleteLogFiles();
  EXPECT_TRUE(fs::exists(writer->getLogFileURL()));
  EXPECT_TRUE(fs::exists(writer->getVCFFileURL()));
}

TEST_F(Logging, UnopenableLogFileWritesNothingAndDoesNotThrow) {
  auto writer = QorLogWriter::sharedInstance();
  // A folder in place of the log file cannot be opened for writing. The line is lost, the caller
  // is not told, and the folder stays as it was.
  fs::create_directories(writer->getLogFileURL());
  writer->writeText("lost");
  writer->generateVCFFileFrom({});
  EXPECT_TRUE(fs::is_directory(writer->getLogFileURL()));
}
