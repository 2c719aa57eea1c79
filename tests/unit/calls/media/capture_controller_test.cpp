// Camera and format choice with cameras given as tables, and what reaches the capturer.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "calls/media/ard_capture_controller.h"
#include "platform/locations.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;

// The capturer's calls.
struct RecordingCapturer : RtcCameraCapturer {
  // The completion runs before this returns, on the caller's thread, so a test can read `starts`
  // as soon as the controller's startCapture comes back.
  void startCapture(const CallCamera& camera, const CallCameraFormat& format, int fps,
                    std::function<void(bool, std::string)> completion) override {
    starts.push_back({camera.uniqueId, format.width, format.height, fps});
    if (completion) completion(true, "");
  }
  void stopCapture(std::function<void()> completion) override {
    if (completion) completion();
  }
  struct Start {
    std::string camera;
    int width, height, fps;
    bool operator==(const Start&) const = default;
  };
  std::vector<Start> starts;
};

// The id fills the first two fields, so a case can name the camera it expects by a single letter
// and compare it with uniqueId.
CallCamera camera(std::string id, CallCameraPosition position, std::vector<CallCameraFormat> formats) {
  return {id, id, position, "videotestsrc", std::move(formats)};
}

class CaptureController : public ::testing::Test {
 protected:
  // The settings go to a directory of the test's own, so a resolution stored by one test is not
  // there for the next. TearDown clears the root while `tmp` still exists, since members are
  // destroyed after it.
  void SetUp() override { platform::Locations::setDeviceRoot(tmp.path()); }
  void TearDown() override { platform::Locations::setDeviceRoot({}); }

  // A controller over `cameras` whose settings want `wanted` ("" for nothing stored: the default
  // resolution registered for these cameras answers).
  std::unique_ptr<ARDCaptureController> controller(std::vector<CallCamera> cameras, const std::string& wanted) {
    // Captured by value because the model and the controller keep calling it after this function
    // has returned. Both get the same list, so the default resolution comes from the cameras the
    // controller chooses among.
    auto list = [cameras] { return cameras; };
    auto settings = std::make_shared<ARDSettingsModel>(list, [] { return std::vector<std::string>{"VP8"}; });
    // Written straight to the store, without the check that storeVideoResolutionSetting makes. A
    // case can therefore want 640x480 from a camera that lists just 600x480 and 680x480.
    settings->settingsStore().setVideoResolution(wanted.empty() ? std::nullopt : std::optional(wanted));
    return std::make_unique<ARDCaptureController>(capturer, settings, list);
  }

  qortest::TempDir tmp;
  // Shared by the controllers a test makes, so their starts gather in one list.
  std::shared_ptr<RecordingCapturer> capturer = std::make_shared<RecordingCapturer>();
};

// Where no camera states a position, the place in the list decides: of "one" and "two", front
// gives "one" and back gives "two". Where positions are stated but none matches, the first camera
// is taken whatever its side.
TEST_F(CaptureController, DeviceByPositionWithFallBackToTheFirst) {
  using P = CallCameraPosition;
  struct Case {
    const char* what;
    std::vector<CallCamera> cameras;
    P wanted;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases{
      {"no camera", {}, P::front, std::nullopt},
      {"front found", {camera("b", P::back, {}), camera("f", P::front, {})}, P::front, "f"},
      {"back found", {camera("f", P::front, {}), camera("b", P::back, {})}, P::back, "b"},
      {"only a back camera, front wanted", {camera("b", P::back, {})}, P::front, "b"},
      {"unnamed: the first is front", {camera("one", P::unspecified, {}), camera("two", P::unspecified, {})}, P::front, "one"},
      {"unnamed: the others are back", {camera("one", P::unspecified, {}), camera("two", P::unspecified, {})}, P::back, "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = controller(c.cameras, "")->findDevice(c.wanted);
    EXPECT_EQ(found ? std::optional(found->uniqueId) : std::nullopt, c.chosen);
  }
}

// In the tie, 600 and 680 are both 40 away from 640 and the heights are equal, so the later entry
// wins. For the largest int the two differences are 2147483007 and 2147483167: each fits in an
// int, but their sum, 4294966174, does not.
TEST_F(CaptureController, NearestFormatLastOfEqualsAndNoOverflow) {
  const int big = std::numeric_limits<int>::max();
  struct Case {
    const char* what;
    std::vector<CallCameraFormat> formats;
    std::string wanted;
    std::optional<std::pair<int, int>> chosen;
  };
  const std::vector<Case> cases{
      {"no formats", {}, "640x480", std::nullopt},
      {"nearest", {{320, 240, {}}, {640, 480, {}}, {1280, 720, {}}}, "640x480", std::pair{640, 480}},
      {"equal differences: the last wins", {{600, 480, {}}, {680, 480, {}}}, "640x480", std::pair{680, 480}},
      {"nothing stored: the registered default (the first of two)", {{640, 480, {}}, {320, 240, {}}}, "", std::pair{320, 240}},
      {"a difference beyond 32 bits is skipped", {{big, big, {}}, {640, 480, {}}}, "640x480", std::pair{640, 480}},
      {"only formats beyond 32 bits: none", {{big, big, {}}}, "640x480", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cam = camera("c", CallCameraPosition::front, c.formats);
    // The wanted resolution must be one of the cameras' to be stored.
    auto made = controller({cam}, c.wanted);
    auto format = made->selectFormat(cam);
    EXPECT_EQ(format ? std::optional(std::pair{format->width, format->height}) : std::nullopt, c.chosen);
  }
}

// The result is the highest maximum among the format's ranges, cut to a whole number: {1, 30} and
// {30, 60} give 60, and 29.97 gives 29, not 30. No format, or a format without ranges, gives 0.
TEST_F(CaptureController, HighestFrameRateTruncated) {
  struct Case {
    std::optional<CallCameraFormat> format;
    int fps;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0},
      {CallCameraFormat{640, 480, {}}, 0},
      {CallCameraFormat{640, 480, {{1, 30}, {30, 60}}}, 60},
      {CallCameraFormat{640, 480, {{1, 29.97}}}, 29},
  };
  for (const Case& c : cases) EXPECT_EQ(ARDCaptureController::selectFps(c.format), c.fps);
}

TEST_F(CaptureController, StartCaptureStartsTheChosenCameraOrNothing) {
  auto front = camera("f", CallCameraPosition::front, {{640, 480, {{1, 30}}}, {1280, 720, {{1, 24}}}});
  auto back = camera("b", CallCameraPosition::back, {{1280, 720, {{1, 15}}}});
  // The front camera offers 30 fps at 640x480 and 24 at 1280x720. The expected 24 shows that the
  // rate is read from the chosen format and not from the camera's best one.
  auto made = controller({front, back}, "1280x720");
  made->startCapture();
  // The first start went to "f" without this flag being touched, so the front camera is the
  // initial choice. A change takes effect at the next startCapture.
  made->usingFrontCamera = false;
  made->startCapture();
  EXPECT_EQ(capturer->starts, (std::vector<RecordingCapturer::Start>{{"f", 1280, 720, 24}, {"b", 1280, 720, 15}}));

  // No camera, no format, or no capturer: nothing starts.
  capturer->starts.clear();
  controller({}, "")->startCapture();
  controller({camera("x", CallCameraPosition::front, {})}, "")->startCapture();
  // This camera has formats and a default resolution, so the null capturer is the one thing that
  // can stop the start.
  auto withoutCapturer = controller({front}, "");
  withoutCapturer->capturer = nullptr;
  withoutCapturer->startCapture();
  EXPECT_TRUE(capturer->starts.empty());
}

}  // namespace
