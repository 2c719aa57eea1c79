// HttpClient and HttpSession against a real Node HTTP(S) server on loopback: the request kinds as
// the server received them, downloads and uploads through files, broken and stalling servers,
// cancel racing completion, the TLS rule, the session's adapter and bounded retrier, and debug
// lines free of secrets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "net/http_session.h"
#include "net_fixture.h"

namespace {
using namespace quorvane;
using namespace quorvane::net;
using nettest::Answers;
using nettest::answerQueue;
using nettest::NetFixture;
namespace fs = std::filesystem;

// Debug lines are on for this binary so the secrets test sees them.
const bool kDebugOn = [] {
  ::setenv("QUORVANE_DEBUG", "1", 1);
  return true;
}();

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Names of the files in a folder (to see that no temporary file was left behind).
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

HttpResult sendAndWait(HttpRequest request, HttpClient& client = HttpClient::shared()) {
  Answers answers;
  client.send(std::move(request), answerQueue(), answers.completion());
  EXPECT_TRUE(answers.waitFor(1));
  EXPECT_EQ(answers.count(), 1u);
  return answers.at(0);
}

class HttpClientTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    startServer();
  }
  int tlsPort2 = 0;  // the scripted server's
};

// Each kind of request as the server saw it: method, path, query, headers and the body byte for
// byte.
TEST_F(HttpClientTest, RequestKindsArriveByteForByte) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const nlohmann::json json = {{"name", "Zoë \"q\""}, {"n", 42}, {"list", {1, 2, 3}}};
  struct Case {
    std::string name;
    HttpMethod method;
    std::string query;
    std::function<void(HttpRequest&)> body;
    std::string expectedBody;
    std::string expectedType;
  };
  const std::vector<Case> cases = {
      {"GET", HttpMethod::get, "?a=1&b=two", nullptr, "", ""},
      {"POST JSON", HttpMethod::post, "", [&](HttpRequest& r) { r.setJson(json); }, json.dump(), "application/json"},
      {"PUT raw binary", HttpMethod::put, "", [&](HttpRequest& r) { r.setBody(binary, "application/octet-stream"); },
       binary, "application/octet-stream"},
      {"PATCH text", HttpMethod::patch, "", [&](HttpRequest& r) { r.setBody("x=1", "text/plain"); }, "x=1",
       "text/plain"},
      {"DELETE", HttpMethod::del, "?id=7", nullptr, "", ""},
      {"POST empty", HttpMethod::post, "", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    r.method = c.method;
    r.url = http("/echo" + c.query);
    r.setHeader("X-Custom", "value 1");
    if (c.body) c.body(r);
    auto result = sendAndWait(r);
    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.header("CONTENT-TYPE"), "application/json");
    auto seen = nlohmann::json::parse(result.response.body);
    EXPECT_EQ(seen["method"], methodName(c.method));
    EXPECT_EQ(seen["path"], "/echo");
    EXPECT_EQ(seen["query"], c.query);
    EXPECT_EQ(seen["headers"]["x-custom"], "value 1");
    EXPECT_FALSE(seen["headers"].contains("expect"));
    EXPECT_EQ(seen["bodyLength"], c.expectedBody.size());
    EXPECT_EQ(seen["bodySha256"], nettest::sha256Hex(c.expectedBody));
    if (!c.expectedType.empty()) {
      EXPECT_EQ(seen["headers"]["content-type"], c.expectedType);
    }
  }
}

TEST_F(HttpClientTest, MultipartWithTwoFilesAndFieldsArrivesByteForByte) {
  const std::string a = nettest::pattern(0, 300'000);
  std::string b = "second file\r\n--boundary-looking line\r\n";
  b += std::string(1000, '\0');
  writeFile(tmp / "a.bin", a);
  writeFile(tmp / "b.txt", b);
  HttpRequest r;
  r.method = HttpMethod::post;
  r.url = https("/multipart");
  r.addField("title", "Zoë's files");
  r.addFile("first", tmp / "a.bin", "a.bin", "application/octet-stream");
  r.addFile("second", tmp / "b.txt", "notes.txt", "text/plain");
  r.addField("empty", "");
  auto result = sendAndWait(r);
  ASSERT_TRUE(result.ok()) << result.detail;
  auto seen = nlohmann::json::parse(result.response.body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["fields"], nlohmann::json::parse(R"([{"name":"title","value":"Zoë's files"},{"name":"empty","value":""}])"));
  ASSERT_EQ(seen["files"].size(), 2u);
  EXPECT_EQ(seen["files"][0]["name"], "first");
  EXPECT_EQ(seen["files"][0]["filename"], "a.bin");
  EXPECT_EQ(seen["files"][0]["size"], a.size());
  EXPECT_EQ(seen["files"][0]["sha256"], nettest::sha256Hex(a));
  EXPECT_EQ(seen["files"][1]["name"], "second");
  EXPECT_EQ(seen["files"][1]["filename"], "notes.txt");
  EXPECT_EQ(seen["files"][1]["mimeType"], "text/plain");
  EXPECT_EQ(seen["files"][1]["sha256"], nettest::sha256Hex(b));
}

TEST_F(HttpClientTest, FailureKinds) {
  struct Case {
    std::string name;
    std::function<void(HttpRequest&)> setup;
    HttpFailure failure;
    long status;
  };
  const std::vector<Case> cases = {
      {"HTTP error keeps status and body", [&](HttpRequest& r) { r.url = http("/status/404"); }, HttpFailure::http, 404},
      {"server error", [&](HttpRequest& r) { r.url = https("/status/503"); }, HttpFailure::http, 503},
      {"answer over the memory limit",
       [&](HttpRequest& r) {
         r.url = http("/blob?size=2000000");
         r.maxBodyBytes = 1'000'000;
       },
       HttpFailure::tooLarge, 200},
      {"nothing listening",
       [&](HttpRequest& r) { r.url = "http://127.0.0.1:" + std::to_string(qortest::freeLoopbackPort()) + "/"; },
       HttpFailure::noNetwork, 0},
      {"unknown host", [&](HttpRequest& r) { r.url = "https://no-such-host.invalid/"; }, HttpFailure::dns, 0},
      {"total timeout",
       [&](HttpRequest& r) {
         r.url = http("/slow?ms=3000");
         r.totalTimeout = std::chrono::milliseconds(300);
       },
       HttpFailure::timeout, 0},
      {"plain http to a host not on loopback", [&](HttpRequest& r) { r.url = "http://example.com/"; },
       HttpFailure::invalidRequest, 0},
      {"file scheme", [&](HttpRequest& r) { r.url = "file:///etc/passwd"; }, HttpFailure::invalidRequest, 0},
      {"malformed URL", [&](HttpRequest& r) { r.url = "https://exa mple.com:99999/"; }, HttpFailure::invalidRequest, 0},
      {"header with a line break",
       [&](HttpRequest& r) {
         r.url = http("/echo");
         r.setHeader("X-Bad", "a\r\nInjected: yes");
       },
       HttpFailure::invalidRequest, 0},
      {"upload file missing",
       [&](HttpRequest& r) {
         r.method = HttpMethod::post;
         r.url = http("/multipart");
         r.addFile("f", tmp / "missing.bin", "missing.bin");
       },
       HttpFailure::file, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    c.setup(r);
    auto result = sendAndWait(r);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(failureName(*result.failure), std::string(failureName(c.failure))) << result.detail;
    if (c.status) {
      EXPECT_EQ(result.response.status, c.status);
    }
    if (c.failure == HttpFailure::http) {
      EXPECT_EQ(result.response.body, "status " + std::to_string(c.status));
    }
  }
}

// A download goes to an owner-only temporary file and is renamed into place; progress rises and
// says 1.0 exactly once, at the end.
TEST_F(HttpClientTest, DownloadStreamsToFileWithProgress) {
  constexpr std::size_t size = 64u << 20;
  Answers answers;
  HttpRequest r;
  r.url = https("/blob?size=" + std::to_string(size));
  r.destination = tmp / "downloads" / "big.bin";
  fs::create_directories(tmp / "downloads");
  r.progress = answers.progressHandler();
  r.maxBodyBytes = 1024;  // a download is not held in memory
  HttpClient::shared().send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(answers.waitFor(1, std::chrono::seconds(120)));
  auto result = answers.at(0);
  ASSERT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(result.response.file, *r.destination);
  EXPECT_TRUE(result.response.body.empty());
  EXPECT_EQ(fs::file_size(*r.destination), size);
  EXPECT_EQ(readFile(*r.destination), nettest::pattern(0, size));
  struct stat st {};
  ASSERT_EQ(::stat(r.destination->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesIn(tmp / "downloads"), std::vector<std::string>{"big.bin"});

  std::lock_guard lock(answers.mutex);
  ASSERT_FALSE(answers.progress.empty());
  int ones = 0;
  double last = 0;
  for (auto& p : answers.progress) {
    EXPECT_GE(p.fraction, last);
    last = p.fraction;
    if (p.fraction == 1.0) ++ones;
  }
  EXPECT_EQ(ones, 1);
  EXPECT_EQ(answers.progress.back().fraction, 1.0);
  EXPECT_EQ(answers.progress.back().bytes, size);
}

TEST_F(HttpClientTest, LargeMultipartUploadStreamsFromDiskWithProgress) {
  constexpr std::size_t size = 64u << 20;
  {
    std::ofstream out(tmp / "upload.bin", std::ios::binary);
    const std::string block = nettest::pattern(0, 1 << 20);
    for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  std::string expectedSha;
  {
    std::string all = readFile(tmp / "upload.bin");
    expectedSha = nettest::sha256Hex(all);
  }
  Answers answers;
  HttpRequest r;
  r.method = HttpMethod::post;
  r.url = http("/multipart");
  r.addFile("file", tmp / "upload.bin", "upload.bin");
  r.progress = answers.progressHandler();
  HttpClient::shared().send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(answers.waitFor(1, std::chrono::seconds(120)));
  auto result = answers.at(0);
  ASSERT_TRUE(result.ok()) << result.detail;
  auto seen = nlohmann::json::parse(result.response.body);
  EXPECT_EQ(seen["files"][0]["size"], size);
  EXPECT_EQ(seen["files"][0]["sha256"], expectedSha);
  std::lock_guard lock(answers.mutex);
  int ones = 0;
  for (auto& p : answers.progress) ones += p.fraction == 1.0;
  EXPECT_EQ(ones, 1);
  EXPECT_EQ(answers.progress.back().fraction, 1.0);
  EXPECT_GE(answers.progress.back().bytes, size);
}

TEST_F(HttpClientTest, ResumeKeepsTheFirstBytesAndAsksForTheRest) {
  constexpr std::size_t size = 3'000'000, kept = 1'234'567;
  const fs::path dest = tmp / "resume.bin";
  writeFile(dest, nettest::pattern(0, kept));
  HttpRequest r;
  r.url = http("/blob?size=" + std::to_string(size));
  r.destination = dest;
  r.resumeFrom = kept;
  auto result = sendAndWait(r);
  ASSERT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(result.response.status, 206);
  EXPECT_EQ(readFile(dest), nettest::pattern(0, size));

  // A destination shorter than asked: the whole file is fetched.
  writeFile(dest, "short");
  result = sendAndWait(r);
  ASSERT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(readFile(dest), nettest::pattern(0, size));
}

// A server that answers a resumed download with another part than the one asked for: the
// download fails and the destination keeps what it had, never a file with a part in the wrong place.
TEST_F(HttpClientTest, AResumedDownloadAnsweredWithAnotherPartFails) {
  const auto scripted = qortest::startOnFreshPorts([&] {
    return std::make_unique<qortest::NodeServer>(
        tmp.path(), "scripted_tls_server.py",
        std::vector<std::string>{"--port", std::to_string(tlsPort2 = qortest::freeLoopbackPort()), "--cert",
                                 certs.serverCertificate.string(), "--key", certs.serverKey.string()});
  });
  const fs::path dest = tmp / "part.bin";
  writeFile(dest, nettest::pattern(0, 5));
  HttpRequest r;
  r.url = "https://localhost:" + std::to_string(tlsPort2) + "/wrong-part?size=20";
  r.destination = dest;
  r.resumeFrom = 5;  // asks for bytes=5-, gets bytes 0-9/20
  auto result = sendAndWait(r);
  ASSERT_TRUE(result.failure.has_value()) << "a corrupt file reported as success";
  EXPECT_EQ(*result.failure, HttpFailure::badRange) << result.detail;
  EXPECT_EQ(readFile(dest), nettest::pattern(0, 5));
  for (const auto& name : filesIn(dest.parent_path())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;

  // Without a resume the same route is an ordinary download.
  r.resumeFrom.reset();
  result = sendAndWait(r);
  ASSERT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(readFile(dest), nettest::pattern(0, 20));
}

// The trusted CA changes between two requests of one client to one server: the second request
// must not go out on the connection the first one verified under the old trust.
TEST_F(HttpClientTest, ATrustChangeReachesKeptAliveConnections) {
  const auto scripted = qortest::startOnFreshPorts([&] {
    return std::make_unique<qortest::NodeServer>(
        tmp.path(), "scripted_tls_server.py",
        std::vector<std::string>{"--port", std::to_string(tlsPort2 = qortest::freeLoopbackPort()), "--cert",
                                 certs.serverCertificate.string(), "--key", certs.serverKey.string()});
  });
  HttpClient client;
  HttpRequest r;
  r.url = "https://localhost:" + std::to_string(tlsPort2) + "/hello";
  auto result = sendAndWait(r, client);
  ASSERT_TRUE(result.ok()) << result.detail;
  EXPECT_EQ(result.response.body, "hello");

  QorDefaults::setWebCAFile("");  // the system store alone, which does not know the test CA
  result = sendAndWait(r, client);
  ASSERT_TRUE(result.failure.has_value()) << "a kept-alive connection of the old trust was reused";
  EXPECT_EQ(*result.failure, HttpFailure::tls) << result.detail;

  QorDefaults::setWebCAFile(certs.caCertificate.string());  // trusted again
  result = sendAndWait(r, client);
  EXPECT_TRUE(result.ok()) << result.detail;
}

// Broken downloads: the temporary file goes, the destination keeps its old content, one failure.
TEST_F(HttpClientTest, BrokenDownloadLeavesTheDestinationUntouched) {
  struct Case {
    std::string name;
    std::string path;
    HttpFailure failure;
  };
  const std::vector<Case> cases = {
      {"server closes mid-download", "/cut?size=10000000&after=1000000", HttpFailure::connectionLost},
      {"server stalls", "/stall?size=10000000&after=1000", HttpFailure::timeout},
      {"error status", "/status/500", HttpFailure::http},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp / ("dl-" + std::to_string(&c - cases.data()));
    fs::create_directories(dir);
    writeFile(dir / "file.bin", "old content");
    HttpRequest r;
    r.url = http(c.path);
    r.destination = dir / "file.bin";
    r.lowSpeedBytes = 1000;
    r.lowSpeedTime = std::chrono::seconds(1);
    auto result = sendAndWait(r);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_STREQ(failureName(*result.failure), failureName(c.failure)) << result.detail;
    EXPECT_FALSE(result.response.file.has_value());
    EXPECT_EQ(readFile(dir / "file.bin"), "old content");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"file.bin"});
  }
}

// A server that drops the connection while the upload is still being written: the write fails
// with EPIPE, never a SIGPIPE that would end the process.
TEST_F(HttpClientTest, ServerClosingDuringUploadNeverRaisesSigpipe) {
  HttpRequest r;
  r.method = HttpMethod::put;
  r.url = http("/reject");
  r.setBody(std::string(32u << 20, 'x'), "application/octet-stream");
  auto result = sendAndWait(r);
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_EQ(*result.failure, HttpFailure::connectionLost) << result.detail;
}

TEST_F(HttpClientTest, CancelAnswersOnceAndRemovesTheTemporaryFile) {
  fs::create_directories(tmp / "dl");
  writeFile(tmp / "dl" / "file.bin", "old content");
  Answers answers;
  HttpRequest r;
  r.url = http("/stall?size=10000000&after=100000");
  r.destination = tmp / "dl" / "file.bin";
  const auto handle = HttpClient::shared().send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(qortest::waitUntil([&] { return filesIn(tmp / "dl").size() == 2; }));
  HttpClient::shared().cancel(handle);
  HttpClient::shared().cancel(handle);
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.at(0).failure, HttpFailure::cancelled);
  EXPECT_EQ(readFile(tmp / "dl" / "file.bin"), "old content");
  EXPECT_EQ(filesIn(tmp / "dl"), std::vector<std::string>{"file.bin"});
  HttpClient::shared().cancel(handle);  // long after the answer: nothing happens
  HttpClient::shared().cancel(987654321);
}

// Cancel from other threads at every moment of a short request's life: each request answers
// exactly once, either with its answer or as cancelled.
TEST_F(HttpClientTest, CancelRacingCompletionAnswersExactlyOnce) {
  constexpr int kRequests = 200;
  // Shared with the completions: an answer that comes after a failed wait must not outlive it.
  struct Counts {
    std::vector<std::atomic<int>> answersPer = std::vector<std::atomic<int>>(kRequests);
    std::atomic<int> total{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> neitherOkNorCancelled{0};
  };
  const auto counts = std::make_shared<Counts>();
  auto& answersPer = counts->answersPer;
  auto& total = counts->total;
  auto& cancelled = counts->cancelled;
  std::mt19937 random(7);
  std::vector<std::thread> cancellers;
  for (int i = 0; i < kRequests; ++i) {
    HttpRequest r;
    r.url = http("/json");
    const auto handle = HttpClient::shared().send(r, answerQueue(), [counts, i](HttpResult result) {
      counts->answersPer[i].fetch_add(1);
      counts->total.fetch_add(1);
      if (result.failure == HttpFailure::cancelled) counts->cancelled.fetch_add(1);
      if (!result.ok() && result.failure != HttpFailure::cancelled) counts->neitherOkNorCancelled.fetch_add(1);
    });
    const int delayUs = static_cast<int>(random() % 3000);
    cancellers.emplace_back([handle, delayUs] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      HttpClient::shared().cancel(handle);
    });
  }
  for (auto& t : cancellers) t.join();
  ASSERT_TRUE(qortest::waitUntil([&] { return total.load() >= kRequests; }, std::chrono::seconds(60)));
  answerQueue().sync([] {});
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answersPer[i].load(), 1) << i;
  EXPECT_EQ(counts->neitherOkNorCancelled.load(), 0);
  RecordProperty("cancelled", cancelled.load());
}

// A request starts on the sending thread when libcurl is free, and is handed to the client's
// thread when another thread is in it: from many threads at once, each request is answered once,
// on the queue named for it, with the server's own answer.
TEST_F(HttpClientTest, RequestsFromManyThreadsAnswerOnceOnTheirQueue) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  struct Counts {
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
    std::atomic<int> elsewhere{0};  // answered on another queue than the one named
  };
  const auto counts = std::make_shared<Counts>();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        HttpRequest r;
        r.method = HttpMethod::post;
        r.url = http(i % 2 ? "/json" : "/echo");
        r.setBody(R"({"t":)" + std::to_string(t) + "}", "application/json");
        HttpClient::shared().send(std::move(r), answerQueue(), [counts](HttpResult result) {
          if (platform::DispatchQueue::current() != &answerQueue()) counts->elsewhere.fetch_add(1);
          (result.ok() ? counts->ok : counts->failed).fetch_add(1);
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(qortest::waitUntil([&] { return counts->ok + counts->failed >= kThreads * kPerThread; },
                                 std::chrono::seconds(60)));
  answerQueue().sync([] {});
  EXPECT_EQ(counts->ok.load(), kThreads * kPerThread);
  EXPECT_EQ(counts->failed.load(), 0);
  EXPECT_EQ(counts->elsewhere.load(), 0);
}

// Sent from a block of the answer queue itself, a request that libcurl ends at once (a refused
// connection, started on the sending thread) or soon (an answer) is still answered after that
// block, never inside send().
TEST_F(HttpClientTest, AnAnswerNeverRunsInsideSend) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(qortest::freeLoopbackPort()) + "/"},
      {"answered", http("/json")},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    auto sendReturned = std::make_shared<std::atomic<bool>>(false);
    auto answeredAfterSend = std::make_shared<std::atomic<int>>(-1);
    answerQueue().sync([&, &url = url] {
      HttpRequest r;
      r.url = url;
      HttpClient::shared().send(std::move(r), answerQueue(), [sendReturned, answeredAfterSend](HttpResult) {
        answeredAfterSend->store(sendReturned->load() ? 1 : 0);
      });
      // Give libcurl time to end the request before this block ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sendReturned->store(true);
    });
    ASSERT_TRUE(qortest::waitUntil([&] { return answeredAfterSend->load() >= 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(answeredAfterSend->load(), 1);
  }
}

TEST_F(HttpClientTest, ClientStoppingAnswersWhatIsRunningAsCancelled) {
  Answers answers;
  {
    HttpClient client;
    HttpRequest r;
    r.url = http("/slow?ms=5000");
    client.send(r, answerQueue(), answers.completion());
    client.send(r, answerQueue(), answers.completion());
  }
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.count(), 2u);
  EXPECT_EQ(answers.at(0).failure, HttpFailure::cancelled);
  EXPECT_EQ(answers.at(1).failure, HttpFailure::cancelled);
}

// The TLS rule for HTTPS: the server's certificate must chain to the system store or the
// configured CA file, and name the host.
TEST_F(HttpClientTest, CertificatesFromAnotherCaOrForAnotherHostAreRefused) {
  const auto cases = tlsCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.serverCerts);
    QorDefaults::setWebCAFile(c.caSetting);
    HttpRequest r;
    r.url = https("/echo");
    auto result = sendAndWait(r);
    if (c.ok) {
      EXPECT_TRUE(result.ok()) << result.detail;
    } else {
      ASSERT_TRUE(result.failure.has_value());
      EXPECT_EQ(*result.failure, HttpFailure::tls) << result.detail;
    }
  }
}

// The adapter runs before every attempt; the retrier may ask for more tries, but never more than
// the bound, and may decide later from another thread.
TEST_F(HttpClientTest, SessionAdapterAndBoundedRetrier) {
  // The session's adapter and retrier run for its requests also after the session object is gone
  // (a retry decided on another thread): the counters they write are shared with them.
  const auto adaptedCount = std::make_shared<std::atomic<int>>(0);
  const auto askedCount = std::make_shared<std::atomic<int>>(0);
  auto& adapted = *adaptedCount;
  auto& asked = *askedCount;
  HttpSession session({.adapter =
                           [adaptedCount](HttpRequest& r) {
                             r.setHeader("Authorization", "Bearer token-" + std::to_string(adaptedCount->fetch_add(1)));
                           },
                       .retrier =
                           [askedCount](const HttpRequest&, const HttpResult& result, int attempt,
                                        HttpSession::Decide decide) {
                             askedCount->fetch_add(1);
                             // Decide later, from another thread, as after renewing a token.
                             std::thread([decide, retry = result.response.status == 401] { decide(retry); }).detach();
                           },
                       .maxRetries = 3});
  Answers answers;
  HttpRequest r;
  r.url = http("/status/401");
  session.send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.at(0).response.status, 401);
  EXPECT_EQ(adapted.load(), 4);  // the first try and three retries
  EXPECT_EQ(asked.load(), 3);    // the last answer is not offered: no retry is left

  // A successful answer is offered once and handed on; the adapter's header reached the server.
  adapted = 0;
  asked = 0;
  r.url = http("/echo");
  session.send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(answers.waitFor(2));
  auto seen = nlohmann::json::parse(answers.at(1).response.body);
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer token-0");
  EXPECT_EQ(adapted.load(), 1);
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(HttpClientTest, SessionRetrierDroppingDecideHandsTheAnswerOnAndCancelWins) {
  HttpSession dropping({.adapter = nullptr, .retrier = [](const HttpRequest&, const HttpResult&, int, HttpSession::Decide) {}});
  Answers answers;
  HttpRequest r;
  r.url = http("/status/401");
  dropping.send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(answers.at(0).response.status, 401);

  // Cancelled while the retrier holds the answer: the request answers cancelled, once.
  struct Held {
    std::mutex mutex;
    HttpSession::Decide decide;
  };
  const auto heldShared = std::make_shared<Held>();
  std::mutex& m = heldShared->mutex;
  HttpSession::Decide& held = heldShared->decide;
  HttpSession holding({.adapter = nullptr,
                       .retrier = [weak = std::weak_ptr<Held>(heldShared)](const HttpRequest&, const HttpResult&,
                                                                          int, HttpSession::Decide d) {
                         // Weak: the held decision keeps the session's state, which keeps this.
                         const auto h = weak.lock();
                         if (!h) return;
                         std::lock_guard lock(h->mutex);
                         h->decide = std::move(d);
                       }});
  const auto handle = holding.send(r, answerQueue(), answers.completion());
  ASSERT_TRUE(qortest::waitUntil([&] {
    std::lock_guard lock(m);
    return static_cast<bool>(held);
  }));
  holding.cancel(handle);
  {
    std::lock_guard lock(m);
    held(true);
    held(true);
  }
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.count(), 2u);
  EXPECT_EQ(answers.at(1).failure, HttpFailure::cancelled);
}

// Debug lines name method, host, path and status; never header values or the query.
TEST_F(HttpClientTest, DebugLinesHoldNoSecrets) {
  ASSERT_TRUE(qorPrintEnabled());
  const fs::path capture = tmp / "stderr.txt";
  fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  HttpRequest r;
  r.url = http("/echo?api_key=SECRET-QUERY");
  r.setHeader("Authorization", "Bearer SECRET-TOKEN");
  r.setJson({{"password", "SECRET-BODY"}});
  r.method = HttpMethod::post;
  auto result = sendAndWait(r);
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  ASSERT_TRUE(result.ok());
  const std::string log = readFile(capture);
  EXPECT_NE(log.find("#http POST 127.0.0.1/echo -> 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("api_key"), std::string::npos) << log;
}

}  // namespace

// The answer queue's thread waits on the sockets while it is idle and gives them back before it
// runs a block: a completion that waits for another request's answer (sent from it, answered on
// another queue) gets it.
TEST_F(HttpClientTest, AnAnswerQueueBusyInABlockHoldsNoOtherTransferUp) {
  auto& other = platform::DispatchQueue::serial("netTestOtherAnswers");
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int otherAnswers = 0;
    bool otherOk = false;
    bool otherOnItsQueue = false;
    std::optional<bool> answeredWhileBlocked;
  };
  const auto shared = std::make_shared<Shared>();
  const std::string url = http("/json");
  HttpRequest first;
  first.url = url;
  HttpClient::shared().send(first, answerQueue(), [shared, url, &other](HttpResult) {
    HttpRequest second;
    second.url = url;
    second.lowSpeedBytes = 0;  // no libcurl timer that would read the answer late anyway
    HttpClient::shared().send(second, other, [shared, &other](HttpResult result) {
      std::lock_guard lock(shared->mutex);
      ++shared->otherAnswers;
      shared->otherOk = result.ok();
      shared->otherOnItsQueue = platform::DispatchQueue::current() == &other;
      shared->cv.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->answeredWhileBlocked =
        shared->cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared->otherAnswers > 0; });
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return shared->answeredWhileBlocked.has_value(); }));
  EXPECT_TRUE(*shared->answeredWhileBlocked);
  EXPECT_TRUE(shared->otherOk);
  EXPECT_TRUE(shared->otherOnItsQueue);
  lock.unlock();
  other.sync([] {});
  lock.lock();
  EXPECT_EQ(shared->otherAnswers, 1);
}

// Requests for two queues in turn, in rounds sent back to back (the queue that waits on the
// sockets follows the requests between rounds): each is answered once, on its own queue.
TEST_F(HttpClientTest, RequestsForTwoQueuesInTurnAnswerOnceOnTheirQueue) {
  auto& other = platform::DispatchQueue::serial("netTestOtherAnswers");
  constexpr int kRounds = 40, kPerRound = 5;
  struct Seen {
    std::mutex mutex;
    std::vector<int> answersPer = std::vector<int>(kRounds * kPerRound);
    int wrongQueue = 0;
    int failed = 0;
    int total = 0;
  };
  const auto seen = std::make_shared<Seen>();
  platform::DispatchQueue* queues[2] = {&answerQueue(), &other};
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kPerRound; ++k) {
      const int i = round * kPerRound + k;
      HttpRequest r;
      r.url = http("/json");
      auto* queue = queues[i % 2];
      HttpClient::shared().send(std::move(r), *queue, [seen, queue, i](HttpResult result) {
        std::lock_guard lock(seen->mutex);
        ++seen->answersPer[i];
        if (platform::DispatchQueue::current() != queue) ++seen->wrongQueue;
        if (!result.ok()) ++seen->failed;
        ++seen->total;
      });
    }
    ASSERT_TRUE(qortest::waitUntil([&] {
      std::lock_guard lock(seen->mutex);
      return seen->total >= (round + 1) * kPerRound;
    }, std::chrono::seconds(30)));
  }
  answerQueue().sync([] {});
  other.sync([] {});
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->wrongQueue, 0);
  EXPECT_EQ(seen->failed, 0);
  for (int i = 0; i < kRounds * kPerRound; ++i) EXPECT_EQ(seen->answersPer[i], 1) << i;
}
