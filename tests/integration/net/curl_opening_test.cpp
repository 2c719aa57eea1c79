// libcurl is opened on the first use of the network layer, not when a host starts: a host process
// (tests/support/curl_opening_host.cpp, linked as a host links the library) has none of it mapped
// after the start-up, and its first request opens it and is answered. When libcurl cannot be used,
// every request fails with the reason, which is logged once, and the process goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_fixture.h"
#include "support/test_support.h"

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::pair<int, std::string> runHost(const std::filesystem::path& root, const std::string& url,
                                    const std::string& libraryFile = "") {
  std::vector<std::string> argv{QOR_CURL_OPENING_HOST, root.string(), url};
  if (!libraryFile.empty()) argv.push_back(libraryFile);
  return qortest::run(argv);
}

class CurlOpening : public nettest::NetFixture {};

TEST_F(CurlOpening, AHostStartsWithoutLibcurlAndItsFirstRequestOpensIt) {
  startServer();
  const auto [status, output] = runHost(tmp / "root", http("/json"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("start: libcurl not mapped\n"), std::string::npos) << output;
  EXPECT_EQ(occurrences(output, "answer: 200 ok {\"ok\":true,\"n\":1}\n"), 2u) << output;
  EXPECT_NE(output.find("url accepted: yes\n"), std::string::npos) << output;
  EXPECT_NE(output.find("after: libcurl mapped\n"), std::string::npos) << output;
}

TEST(CurlOpeningFailure, EveryRequestFailsWithTheReasonLoggedOnce) {
  qortest::TempDir tmp;
  struct Case {
    const char* name;
    std::string file;
    std::string reason;  // what the reason says after the file's name
  };
  const std::vector<Case> cases = {
      {"no such file", (tmp / "libcurl-missing.so.4").string(), ": cannot open shared object file"},
      {"a library without libcurl's functions", "libz.so.1", ": no curl_global_init in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = tmp / ("root" + std::to_string(&c - cases.data()));
    const auto [status, output] = runHost(root, "http://127.0.0.1:9/json", c.file);
    ASSERT_EQ(status, 0) << output;
    const std::string reason = "libcurl cannot be used, HTTP requests fail and URLs are not read: " + c.file + c.reason;
    EXPECT_NE(output.find("start: libcurl not mapped\n"), std::string::npos) << output;
    EXPECT_EQ(occurrences(output, "answer: 0 noNetwork " + reason), 2u) << output;
    EXPECT_EQ(occurrences(output, "#http " + reason), 1u) << output;
    EXPECT_NE(output.find("url accepted: no\n"), std::string::npos) << output;
    EXPECT_NE(output.find("after: libcurl not mapped\n"), std::string::npos) << output;
  }
}

}  // namespace
