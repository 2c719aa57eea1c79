// The call tones through the call media engine, with real GStreamer playback: the host's playback
// description is a filesink that writes the decoded audio in real time, so a file's growth shows
// what plays, and whether the process still holds it open shows whether its pipeline is released.
//
// fixtures/tone.mp3 (0.5 s of 440 Hz, 16 kHz mono, 32 kbit/s) was made once with:
//   gst-launch-1.0 audiotestsrc num-buffers=5 samplesperbuffer=1600 freq=440
//     ! audio/x-raw,rate=16000,channels=1 ! lamemp3enc target=bitrate bitrate=32 cbr=true
//     ! filesink location=tone.mp3
// (one line).
// GLib's and GStreamer's process-lifetime allocations are suppressed for LeakSanitizer in
// tests/support/test_support.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_manager_fixture.h"
#include "quorvane/call_media_sources.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kTone = QOR_SOURCE_DIR "/tests/unit/calls/system/fixtures/tone.mp3";

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Whether this process has the file open (its pipeline still holds it).
bool isOpen(const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(fd.path(), linkError) == file) return true;
  }
  return false;
}

// Whether the file grows over a short while (a playing tone writes 32 kB a second).
bool grows(const fs::path& file) {
  const auto before = sizeOf(file);
  return qortest::waitUntil([&] { return sizeOf(file) > before; }, 1000ms);
}
bool staysTheSame(const fs::path& file) {
  const auto before = sizeOf(file);
  std::this_thread::sleep_for(400ms);
  return sizeOf(file) == before;
}

class CallToneTest : public qortest::AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    QorHost::setResourcesDirectory(resources_.path());
    fs::copy_file(kTone, resources_ / "qor_call_ringtone.mp3");
    fs::copy_file(kTone, resources_ / "qor_reconnecting_tone.mp3");
    // One pass of the file as GStreamer's own player decodes it into the same sink.
    const auto [status, output] = qortest::run({"gst-launch-1.0", "-q", "playbin", "uri=file://" + kTone.string(),
                                                "audio-sink=filesink location=" + (out_ / "one-pass.raw").string()});
    ASSERT_EQ(status, 0) << output;
    onePass_ = sizeOf(out_ / "one-pass.raw");
    ASSERT_GT(onePass_, 0u);
  }
  void TearDown() override {
    manager().stopPlayingTone();
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    QorHost::setResourcesDirectory({});  // back to the default
    AudioManagerTest::TearDown();
  }

  // Plays into a new file from now on.
  fs::path playInto(const std::string& name) {
    fs::path file = out_ / name;
    CallMediaSources::setAudioPlaybackLaunch("filesink sync=true buffer-mode=unbuffered location=" + file.string());
    return file;
  }

  qortest::TempDir resources_;
  qortest::TempDir out_;
  std::uintmax_t onePass_ = 0;
};

TEST_F(CallToneTest, TheRingingToneLoopsUntilAnotherToneReplacesIt) {
  const fs::path ringing = playInto("ringing.raw");
  manager().playRingingTone();
  ASSERT_TRUE(manager().isPlayingTone());
  // More than two passes of the file: it went on past the file's end, twice.
  EXPECT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 2 * onePass_; }, 5000ms))
      << sizeOf(ringing) << " bytes, one pass " << onePass_;

  const fs::path reconnecting = playInto("reconnecting.raw");
  manager().playReconnectingTone();
  EXPECT_TRUE(qortest::waitUntil([&] { return sizeOf(reconnecting) > onePass_; }, 5000ms));
  EXPECT_FALSE(isOpen(ringing));
  EXPECT_TRUE(staysTheSame(ringing));
  EXPECT_TRUE(isOpen(reconnecting));
}

TEST_F(CallToneTest, AToneThatCannotBeMadeLeavesTheToneThatPlays) {
  const fs::path ringing = playInto("ringing.raw");
  manager().playRingingTone();
  ASSERT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 0; }, 5000ms));

  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const fs::path reconnectingFile = resources_ / "qor_reconnecting_tone.mp3";
  const std::vector<Case> cases = {
      {"truncated", [&] { fs::resize_file(reconnectingFile, 100); }},
      {"not a sound", [&] { std::ofstream(reconnectingFile, std::ios::trunc) << "not a sound file\n"; }},
      {"missing", [&] { fs::remove(reconnectingFile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const fs::path attempt = playInto(std::string(c.what) + ".raw");
    manager().playReconnectingTone();
    EXPECT_TRUE(manager().isPlayingTone());
    EXPECT_TRUE(isOpen(ringing));
    EXPECT_TRUE(grows(ringing));
    EXPECT_FALSE(isOpen(attempt));
  }
}

// Stopping a tone at any point of its loop returns: the stops step through more than one pass of
// the file, so some land where one pass ends and the next begins (where stopping once could wait
// for good on the thread that was starting the next pass).
TEST_F(CallToneTest, AToneStoppedAtAnyPointOfItsLoopStops) {
  const auto pass = std::chrono::milliseconds(onePass_ * 1000 / 32000);  // 32,000 bytes a second
  for (auto at = pass / 2; at < 2 * pass; at += std::chrono::milliseconds(40)) {
    const fs::path ringing = playInto("stop-at-" + std::to_string(at.count()) + ".raw");
    manager().playRingingTone();
    ASSERT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 0; }, 5000ms));
    std::this_thread::sleep_for(at);
    manager().stopPlayingTone();
    ASSERT_FALSE(manager().isPlayingTone());
    ASSERT_FALSE(isOpen(ringing));
  }
}

TEST_F(CallToneTest, StopReleasesTheTone) {
  const fs::path ringing = playInto("ringing.raw");
  manager().playRingingTone();
  ASSERT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 0; }, 5000ms));
  manager().stopPlayingTone();
  EXPECT_FALSE(manager().isPlayingTone());
  EXPECT_FALSE(isOpen(ringing));
  EXPECT_TRUE(staysTheSame(ringing));
  manager().stopPlayingTone();  // none held: nothing to do
  EXPECT_FALSE(manager().isPlayingTone());
}

// The ringing tone of an outgoing call starts with its session; an incoming call has none, and
// disableAudioSession stops it.
TEST_F(CallToneTest, AnOutgoingCallRingsFromEnableUntilDisable) {
  const fs::path ringing = playInto("ringing.raw");
  setCall(qortest::Call::audioIncoming);
  manager().enableAudioSession();
  settle();
  EXPECT_FALSE(manager().isPlayingTone());

  setCall(qortest::Call::videoOutgoing);
  manager().enableAudioSession();
  settle();
  EXPECT_TRUE(manager().isPlayingTone());
  EXPECT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 0; }, 5000ms));

  manager().disableAudioSession();
  EXPECT_FALSE(manager().isPlayingTone());
  EXPECT_FALSE(isOpen(ringing));
}

}  // namespace
