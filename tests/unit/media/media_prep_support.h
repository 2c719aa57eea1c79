// Shared helpers of the media preparation tests: a fresh device root per test, fixtures made at
// run time with ffmpeg and libvips, and reading results back with ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_export_queue.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/test_support.h"

namespace mediatest {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeText(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A file of exactly `size` bytes (sparse).
inline void makeSized(const fs::path& p, std::uintmax_t size) {
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
}

inline void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  auto [status, output] = qortest::run(args);
  ASSERT_EQ(status, 0) << output;
}

// One value of ffprobe for the first stream of that kind ("v" or "a"), e.g. probe(f, "v", "width").
inline std::string probe(const fs::path& file, const std::string& kind, const std::string& entry) {
  auto [status, out] = qortest::run({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                                     "stream=" + entry, "-of", "default=nw=1:nk=1", file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return status == 0 ? out : "<ffprobe failed: " + out + ">";
}

inline std::string probeFormat(const fs::path& file, const std::string& entry) {
  auto [status, out] = qortest::run(
      {"ffprobe", "-v", "error", "-show_entries", "format=" + entry, "-of", "default=nw=1:nk=1", file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The rotation of the first video stream as ffprobe reads the display matrix ("" when none).
inline std::string probeRotation(const fs::path& file) {
  auto [status, out] = qortest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream_side_data=rotation", "-of", "default=nw=1:nk=1", file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline int countStreams(const fs::path& file, const std::string& kind) {
  auto [status, out] = qortest::run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
                                     "stream=codec_type", "-of", "csv=p=0", file.string()});
  int n = 0;
  for (std::size_t at = out.find(kind == "v" ? "video" : "audio"); at != std::string::npos;
       at = out.find(kind == "v" ? "video" : "audio", at + 1))
    ++n;
  return n;
}

// prefix + 32 lower-case hexadecimal digits + suffix ("Image" ... ".jpg").
inline bool isFreshName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() != prefix.size() + 32 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return std::all_of(name.begin() + long(prefix.size()), name.end() - long(suffix.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only characters of `alphabet`, exactly `length` of them.
inline bool isMadeOf(const std::string& text, std::string_view alphabet, std::size_t length) {
  return text.size() == length && text.find_first_not_of(alphabet) == std::string::npos;
}

// The regular files of a folder (names), sorted.
inline std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until every block queued on the export queue so far has run.
inline void drainExportQueue() { quorvane::platform::DispatchQueue::serial(quorvane::kMediaExportQueue).sync([] {}); }

// A fresh device root (so a fresh base folder), no application group, encryption off.
class MediaPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::platform::Locations::setDeviceRoot(root_.path());
    quorvane::QorConstants::setSuiteName("");
    quorvane::QorDefaults::setEnableFileEncryption(false);
  }
  void TearDown() override {
    drainExportQueue();
    quorvane::QorDefaults::setEnableFileEncryption(false);
    quorvane::platform::Locations::setDeviceRoot({});
  }
  fs::path media(const std::string& kind) const { return root_.path() / "Documents" / "QorMedia" / kind; }
  fs::path input(const std::string& name) const { return inputs_.path() / name; }

  qortest::TempDir root_;
  qortest::TempDir inputs_;
};

}  // namespace mediatest
