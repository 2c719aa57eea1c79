// The headless call screen driving the real audio manager through a whole outgoing call, with a
// recording host session and the tone played into a file: the start and the activation (the
// session set up and activated, the route chosen, the ringing tone), the connection (call control
// stops the tone), the end and the deactivation (the session reset and released), in order.
#include <filesystem>
#include <thread>

#include "calls/control/call_floors.h"
#include "calls/control/web_rtc_call_service.h"
#include "support/call_side_recorder.h"
#include "quorvane/call_media_sources.h"
#include "screen_fixture.h"
#include "unit/calls/system/audio_manager_fixture.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const fs::path kTone = QOR_SOURCE_DIR "/tests/unit/calls/system/fixtures/tone.mp3";

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

class CallScreenAudioTest : public qortest::CallScreenTest {
 protected:
  void SetUp() override {
    CallScreenTest::SetUp();
    QorHost::setAudioSession(session);
    EngineAudioSession::install(engine);
    AudioManager::shared().setAudioManagerDelegate(routes);
    fs::create_directories(resources);
    fs::copy_file(kTone, resources / "qor_call_ringtone.mp3");
    QorHost::setResourcesDirectory(resources);
    CallMediaSources::setAudioPlaybackLaunch("filesink sync=true buffer-mode=unbuffered location=" +
                                             ringing.string());
  }
  void TearDown() override {
    AudioManager::shared().stopPlayingTone();
    AudioManager::shared().disableAudioSession();
    settle();
    AudioManager::shared().setAudioManagerDelegate(nullptr);
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    QorHost::setResourcesDirectory({});
    EngineAudioSession::install(nullptr);
    QorHost::setAudioSession(nullptr);
    CallScreenTest::TearDown();
  }

  // What the main queue and "audioQueue" hold, also what they queue on each other.
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      platform::DispatchQueue::serial(audiomanager::kAudioQueue).sync([] {});
      platform::MainLoop::runUntilIdle();
    }
  }

  // The host session's calls (the engine session's left out).
  Strings hostCalls() {
    Strings out;
    for (auto& call : log.take())
      if (call.rfind("engine.", 0) != 0) out.push_back(call);
    return out;
  }

  qortest::SessionLog log;
  std::shared_ptr<qortest::ScriptedSession> session = std::make_shared<qortest::ScriptedSession>(log);
  std::shared_ptr<qortest::ScriptedEngineSession> engine = std::make_shared<qortest::ScriptedEngineSession>(log);
  std::shared_ptr<qortest::ReportRecorder> routes = std::make_shared<qortest::ReportRecorder>();
  fs::path resources = tmp / "resources";
  fs::path ringing = tmp / "ringing.raw";
};

TEST_F(CallScreenAudioTest, AnOutgoingVideoCallFromStartToEnd) {
  auto state = std::make_shared<GroupCallUtils>();
  state->update([](GroupCallUtils::Fields& f) {
    f.mCallDirection = CallDirection::Outgoing;
    f.mCallType = CallType::Video;
    f.mIsCallConnected = false;
  });
  callservicestate::setCurrent(state);

  // Start: the screen performs the start action on a later turn and activates the audio.
  CallKitManager::shared().reportOutgoingCall("+15550100");
  settle();
  EXPECT_EQ(hostLog->take(), Strings{"host whileDialing"});
  const Strings started = hostCalls();
  // Video call settings (on "audioQueue"; the activation's re-route runs beside them): play-and-
  // record with Bluetooth, the speaker by default, A2DP and AirPlay, video chat, the speaker, active.
  ASSERT_FALSE(started.empty());
  EXPECT_NE(std::find(started.begin(), started.end(), "category 108"), started.end());
  EXPECT_NE(std::find(started.begin(), started.end(), "mode videoChat"), started.end());
  EXPECT_NE(std::find(started.begin(), started.end(), "override speaker"), started.end());
  EXPECT_NE(std::find(started.begin(), started.end(), "active true 0"), started.end());
  EXPECT_EQ(std::find(started.begin(), started.end(), "active false 1"), started.end());
  EXPECT_FALSE(routes->take().empty());  // the route in use was reported to the host
  // The ringing tone of the unconnected outgoing call plays.
  EXPECT_TRUE(AudioManager::shared().isPlayingTone());
  EXPECT_TRUE(qortest::waitUntil([&] { return sizeOf(ringing) > 0; }, 5000ms));

  // Connected: call control stops the tone and reports the connection.
  state->update([](GroupCallUtils::Fields& f) { f.mIsCallConnected = true; });
  WebRtcCallService::shared()->stopPlayingTone();
  WebRtcCallService::shared()->reportOutgoingCallConnected();
  settle();
  EXPECT_FALSE(AudioManager::shared().isPlayingTone());
  const auto stopped = sizeOf(ringing);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sizeOf(ringing), stopped);
  EXPECT_TRUE(hostCalls().empty());

  // End: the end action on a later turn, then the deactivation resets and releases the session.
  seams->take();
  CallKitManager::shared().endCall();
  settle();
  EXPECT_EQ(seams->take(), (Strings{"CallManager.isOutgoingRingingTimedOut", "CallManager.callDidFailed",
                                    "AudioManager.disableAudioSession"}));
  EXPECT_EQ(hostCalls(), (Strings{"override none", "active false 1"}));
  // The closing "iPhone" report finds no delegate: the deactivation clears it first.
  EXPECT_TRUE(routes->take().empty());
  EXPECT_TRUE(screen->calls().empty());
  EXPECT_FALSE(AudioManager::shared().isPlayingTone());
}

}  // namespace
