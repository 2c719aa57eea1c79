// FileStreamReader over files written byte for byte: lines, split delimiters, refused lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/file_stream_reader.h"
#include "support/test_support.h"

namespace {

using quorvane::FileStreamReader;
using quorvane::TextEncoding;

// What a call answered: the line, or "<none>" (end), or "<refused>".
std::string result(FileStreamReader& r) {
  auto line = r.nextLine();
  if (line) return *line;
  return r.lastLineRefused() ? "<refused>" : "<none>";
}

class FileStreamReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    const auto path = (tmp / "file.txt").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Every answer until two ends in a row.
  std::vector<std::string> readAll(const std::string& bytes, const std::string& delimiter, std::size_t chunk,
                                   std::size_t maxLine = FileStreamReader::kDefaultMaxLineLength) {
    auto r = FileStreamReader::make(write(bytes), delimiter, TextEncoding::utf8, chunk);
    EXPECT_TRUE(r);
    if (!r) return {};
    r->setMaxLineLength(maxLine);
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
      out.push_back(result(*r));
      if (out.size() >= 2 && out[out.size() - 1] == "<none>" && out[out.size() - 2] == "<none>") break;
    }
    return out;
  }
  qortest::TempDir tmp;
};

TEST_F(FileStreamReaderTest, LinesAtEveryChunkSize) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    std::string delimiter;
    std::size_t maxLine;
    V expected;
  } cases[] = {
      {"lines", "a\nbb\nccc\n", "\n", 1000, {"a", "bb", "ccc", "<none>", "<none>"}},
      {"last line without a line feed", "a\nbb", "\n", 1000, {"a", "bb", "<none>", "<none>"}},
      {"two line feeds give an empty line", "a\n\nb\n", "\n", 1000, {"a", "", "b", "<none>", "<none>"}},
      {"empty file", "", "\n", 1000, {"<none>", "<none>"}},
      {"carriage returns stay in the line", "QuorvaneSDK\r\nx\r\n", "\n", 1000,
       {"QuorvaneSDK\r", "x\r", "<none>", "<none>"}},
      {"a delimiter of two bytes", "a\r\nb\r\n\r\nc", "\r\n", 1000, {"a", "b", "", "c", "<none>", "<none>"}},
      {"multi-byte text", "h\xC3\xA9llo\n\xE2\x82\xAC\n", "\n", 1000, {"h\xC3\xA9llo", "\xE2\x82\xAC", "<none>", "<none>"}},
      {"invalid UTF-8 is refused, the next line follows", "a\n\xFF\xFE\nb\n", "\n", 1000,
       {"a", "<refused>", "b", "<none>", "<none>"}},
      {"an invalid last line is refused", "a\n\xC3", "\n", 1000, {"a", "<refused>", "<none>", "<none>"}},
      {"a line past the limit is refused, the next line follows", "ok\n0123456789\nyes\n", "\n", 4,
       {"ok", "<refused>", "yes", "<none>", "<none>"}},
      {"a last line past the limit", "ok\n0123456789", "\n", 4, {"ok", "<refused>", "<none>", "<none>"}},
      {"a line of exactly the limit", "abcd\n", "\n", 4, {"abcd", "<none>", "<none>"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 7, 4096}) {
      EXPECT_EQ(readAll(c.bytes, c.delimiter, chunk, c.maxLine), c.expected) << c.name << ", chunk " << chunk;
    }
  }
}

// Text is checked eight ASCII bytes at a time: a bad or multi-byte sequence after every length of
// ASCII, and lines far longer than a chunk (the reads then grow with the line).
TEST_F(FileStreamReaderTest, TextAtEveryOffsetAndLongLines) {
  using V = std::vector<std::string>;
  for (std::size_t k = 0; k <= 17; ++k) {
    const std::string ascii(k, 'a');
    const std::string good = ascii + "\xC3\xBC" + std::string(9, 'c');
    const std::string surrogate = ascii + "\xED\xA0\x80" + std::string(9, 'c');
    const std::string bytes = ascii + "\xFF" + std::string(9, 'b') + "\n" + good + "\n" + surrogate + "\n" + ascii + "\xE2\x82";
    for (std::size_t chunk : {1, 7, 4096}) {
      EXPECT_EQ(readAll(bytes, "\n", chunk), (V{"<refused>", good, "<refused>", "<refused>", "<none>", "<none>"}))
          << k << " ASCII bytes, chunk " << chunk;
    }
  }
  std::string longLine(300000, 'x');
  for (std::size_t i = 0; i < longLine.size(); i += 1001) longLine[i] = 'y';
  for (std::size_t chunk : {7, 4096}) {
    EXPECT_EQ(readAll("a\r\n" + longLine + "\r\n\r\n" + longLine, "\r\n", chunk), (V{"a", longLine, "", longLine, "<none>", "<none>"}))
        << "chunk " << chunk;
  }
}

TEST_F(FileStreamReaderTest, MakeRewindCloseAndIteration) {
  EXPECT_FALSE(FileStreamReader::make((tmp / "missing").string(), "\n", TextEncoding::utf8, 16));
  const auto path = write("one\ntwo\n");
  EXPECT_FALSE(FileStreamReader::make(path, "", TextEncoding::utf8, 16));
  EXPECT_FALSE(FileStreamReader::make(path, "\xFF", TextEncoding::utf8, 16));

  auto r = FileStreamReader::make(path, "\n", TextEncoding::utf8, 2);
  ASSERT_TRUE(r);
  std::vector<std::string> lines;
  for (const auto& line : *r) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(r->nextLine());  // stays at the end ...
  r->rewind();                  // ... until rewound
  EXPECT_EQ(r->nextLine(), "one");

  FileStreamReader moved = std::move(*r);
  EXPECT_EQ(moved.nextLine(), "two");
  moved.close();
  moved.close();
  EXPECT_FALSE(moved.isOpen());
  EXPECT_FALSE(moved.nextLine());
  moved.rewind();
  EXPECT_FALSE(moved.nextLine());
}

TEST_F(FileStreamReaderTest, AHugeLineIsSkippedWithBoundedMemory) {
  // 8 MiB without a line feed between two short lines, read with a 64 KiB limit: refused as one
  // line, and the line after it is read.
  std::string bytes = "first\n" + std::string(8 * 1024 * 1024, 'x') + "\nlast\n";
  EXPECT_EQ(readAll(bytes, "\n", 4096, 64 * 1024),
            (std::vector<std::string>{"first", "<refused>", "last", "<none>", "<none>"}));
}

// Lines past 64 KiB are measured in the file and read into a string of their own size: lengths
// around that threshold and around the measuring reads (64 KiB each), a delimiter of two bytes
// that may straddle two reads, the limit met exactly and passed by one byte, a bad byte at the end
// of a long line, and a long last line without a delimiter.
TEST_F(FileStreamReaderTest, LongLinesAroundTheReadsAndTheLimit) {
  using V = std::vector<std::string>;
  auto line = [](std::size_t length, char fill) {
    std::string s(length, fill);
    for (std::size_t i = 0; i < length; i += 977) s[i] = '.';
    return s;
  };
  for (std::size_t length : {65535, 65536, 65537, 131071, 131072, 131073, 196607, 300001}) {
    const std::string a = line(length, 'a');
    const std::string b = line(length + 1, 'b');
    for (std::size_t chunk : {7, 4096, 70000}) {
      // Limit = length: a is read, b (one byte more) is refused, and the short line after it.
      EXPECT_EQ(readAll("x\r\n" + a + "\r\n" + b + "\r\nend\r\n" + a, "\r\n", chunk, length),
                (V{"x", a, "<refused>", "end", a, "<none>", "<none>"}))
          << length << ", chunk " << chunk;
      std::string bad = a;
      bad.back() = '\xFF';
      EXPECT_EQ(readAll(bad + "\nok\n" + b, "\n", chunk), (V{"<refused>", "ok", b, "<none>", "<none>"}))
          << length << ", chunk " << chunk;
      EXPECT_EQ(readAll("ok\n" + b, "\n", chunk, length), (V{"ok", "<refused>", "<none>", "<none>"}))
          << length << ", chunk " << chunk;
    }
  }
}

// A pipe cannot be read at an offset: its long lines are read as they come, with the same answers.
TEST_F(FileStreamReaderTest, LongLinesFromAPipe) {
  const auto fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "x\n" << a << "\n" << b << "\nend\n"; });
  auto r = FileStreamReader::make(fifo.string(), "\n", TextEncoding::utf8, 4096);
  ASSERT_TRUE(r);
  r->setMaxLineLength(250000);
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) out.push_back(result(*r));
  writer.join();
  EXPECT_EQ(out, (std::vector<std::string>{"x", a, "<refused>", "end", "<none>"}));
}

}  // namespace
