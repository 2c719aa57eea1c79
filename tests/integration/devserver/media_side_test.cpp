// scripts/devserver --media through the test fixture: the media double and coturn start with the
// rest, are handed out (JSON line, registration answer) and stop with it on every path.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

#include "support/devserver.h"

namespace {
using nlohmann::json;
using qortest::DevServer;
using qortest::httpRequest;

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(DevserverMedia, TheMediaDoubleAndCoturnRunWithTheRestAndStopWithIt) {
  DevServer server({.media = true});
  server.start();
  EXPECT_EQ(server.mediaUrl().rfind("wss://127.0.0.1:", 0), 0u) << server.mediaUrl();
  EXPECT_EQ(server.iceServer().domain.rfind("turn:127.0.0.1:", 0), 0u) << server.iceServer().domain;
  EXPECT_NE(server.iceServer().domain.find("?transport=udp"), std::string::npos);
  EXPECT_FALSE(server.iceServer().username.empty());
  EXPECT_GE(server.iceServer().password.size(), 16u);
  const auto turnFile = server.runDir() / "turn.json";
  ASSERT_TRUE(std::filesystem::exists(turnFile));
  EXPECT_EQ(std::filesystem::status(turnFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The password is handed out in the JSON line only: no captured output or log keeps it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.runDir().parent_path())) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "turn.json" || name == "turnserver.conf") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(server.iceServer().password), std::string::npos) << entry.path();
  }

  // The media double answers through the Node control API.
  const auto health = httpRequest("GET", server.controlUrl() + "/control/media/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_EQ(json::parse(health.body, nullptr, false).value("ok", false), true);
  // And straight on its own port, the status and the body as the double sent them.
  const auto direct = server.mediaControl("GET", "/health");
  EXPECT_EQ(direct.status, 200) << direct.body;
  EXPECT_EQ(json::parse(direct.body, nullptr, false).value("ok", false), true) << direct.body;
  const auto noRoom = server.mediaControl("POST", "/bots", json{{"room", "no-such-room"}, {"display", "b"}}.dump());
  EXPECT_EQ(noRoom.status, 409) << noRoom.body;
  EXPECT_EQ(json::parse(noRoom.body, nullptr, false).value("error", ""), "No such room") << noRoom.body;
  EXPECT_EQ(server.mediaControl("GET", "/no-such-control").status, 404);

  // coturn killed on purpose: the rest keeps serving.
  const int turnPid = server.turnPid(), mediaPid = server.mediaPid();
  ASSERT_TRUE(alive(turnPid));
  EXPECT_EQ(httpRequest("POST", server.controlUrl() + "/control/turn/kill").status, 200);
  EXPECT_TRUE(waitUntil([&] { return !alive(turnPid); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(server.running()) << server.logTail();
  EXPECT_EQ(httpRequest("GET", server.controlUrl() + "/control/media/health").status, 200);

  server.stop();
  EXPECT_TRUE(waitUntil([&] { return !alive(mediaPid); })) << "the media double outlived the back end";
  EXPECT_FALSE(std::filesystem::exists(turnFile)) << "the run's TURN credentials outlived it";
}

TEST(DevserverMedia, WhenTheMediaDoubleDiesTheBackEndStopsWithItsLog) {
  DevServer server({.media = true});
  server.start();
  const int turnPid = server.turnPid(), nodePid = server.nodePid();
  ASSERT_EQ(::kill(server.mediaPid(), SIGKILL), 0);
  EXPECT_TRUE(waitUntil([&] { return !server.running(); })) << server.logTail();
  EXPECT_TRUE(waitUntil([&] { return !alive(turnPid) && !alive(nodePid); }));
  EXPECT_NE(server.logTail().find("the media double stopped"), std::string::npos) << server.logTail();
}

}  // namespace
