// The call engine's loader: what each kind of bad candidate gives, the built object working through
// its entry, and the host's path refused once the engine is open.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quorvane/host.h"
#include "rtc/rtc_engine_loader.h"
#include "support/test_support.h"

namespace {

using quorvane::RtcEngineLoader;

std::string builtEngine() { return std::string(QOR_BINARY_DIR) + "/" + quorvane::kRtcEngineFileName; }

TEST(RtcEngineLoader, BadCandidatesGiveNoEngineAndSayWhy) {
  qortest::TempDir dir;
  const std::string notElf = (dir / quorvane::kRtcEngineFileName).string();
  std::ofstream(notElf) << "not a shared object";
  struct Case {
    const char* what;
    std::string file;
    int abi;
    std::string reasonHas;
  };
  const std::vector<Case> cases{
      {"missing file", (dir / "missing.so").string(), quorvane::kRtcEngineAbiVersion, "missing.so"},
      {"not a shared object", notElf, quorvane::kRtcEngineAbiVersion, notElf},
      {"no entry in it", "libz.so.1", quorvane::kRtcEngineAbiVersion, quorvane::kRtcEngineFactoryName},
      {"another interface version", builtEngine(), quorvane::kRtcEngineAbiVersion + 1, "interface version 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = RtcEngineLoader::open(c.file, c.abi);
    EXPECT_EQ(opened.engine, nullptr);
    EXPECT_NE(opened.error.find(c.reasonHas), std::string::npos) << opened.error;
  }
}

TEST(RtcEngineLoader, TheBuiltObjectGivesAFactoryAndThePathIsThenFixed) {
  auto opened = RtcEngineLoader::open(builtEngine());
  ASSERT_NE(opened.engine, nullptr) << opened.error;
  EXPECT_EQ(RtcEngineLoader::shared(), opened.engine);
  EXPECT_EQ(RtcEngineLoader::failureReason(), "");
  std::string error;
  auto factory = opened.engine->createFactory({}, error);
  ASSERT_NE(factory, nullptr) << error;
  EXPECT_EQ(factory->videoCodecs().front(), "VP8");
  EXPECT_FALSE(quorvane::QorHost::setRtcEnginePath("/elsewhere/libquorvane_rtc.so.2"));
  EXPECT_EQ(quorvane::QorHost::rtcEnginePath(), "");
}

}  // namespace

// A host that asks for its call media to be prepared has the engine opened and its warm-up run
// (the DTLS plugin loaded while the process's certificate is made) with no call made, off the
// thread that asked; before it asks, none of it is mapped. Asking twice is harmless.
TEST(RtcEngineLoader, PreparingCallMediaOpensTheEngineAndWarmsItUpBeforeAnyCall) {
  qortest::TempDir root;
  auto [status, out] = qortest::run({QOR_MODULE_START_PROBE, root.path().string(), "calls"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start-up: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("prepared: libquorvane_rtc libgstreamer-1.0 libgstdtls\n"), std::string::npos) << out;
}
