// A host process for the tests of libcurl's opening on first use
// (tests/integration/net/curl_opening_test.cpp), linked as a host links the library. It runs the
// chat side's start-up with its device root (argv[1]), sends a GET to the URL argv[2] twice, then
// asks whether a REST base URL is accepted, and prints after each step whether libcurl is in the
// process (/proc/self/maps):
//   start: libcurl not mapped
//   answer: <status> <"ok" or the failure's name> <body, or the failure's detail>
//   answer: ...
//   url accepted: yes
//   after: libcurl mapped
// With a third argument, the library opens that file instead of libcurl.so.4.
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "account/rest_url.h"
#include "net/curl_library.h"
#include "net/http_client.h"
#include "platform/dispatch.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/host.h"

namespace {
using namespace quorvane;

const char* libcurlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libcurl") != std::string::npos) return "mapped";
  return "not mapped";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  if (argc == 4) net::CurlLibrary::setFileForTesting(argv[3]);
  QorHost::setDeviceRoot(argv[1]);
  ChatSDK::Builder()
      .setDomainBaseUrl("https://api.example.com/")
      .setAppGroupContainerID("group.com.example.curl")
      .buildAndInitialize();
  say(std::string("start: libcurl ") + libcurlMapped());
  for (int i = 0; i < 2; ++i) {
    std::promise<net::HttpResult> answered;
    auto answer = answered.get_future();
    net::HttpRequest request;
    request.url = argv[2];
    net::HttpClient::shared().send(request, platform::DispatchQueue::serial("curlOpeningAnswers"),
                                   [&answered](net::HttpResult result) { answered.set_value(std::move(result)); });
    const net::HttpResult result = answer.get();
    say("answer: " + std::to_string(result.response.status) + " " +
        (result.ok() ? std::string("ok ") + result.response.body
                     : std::string(net::failureName(*result.failure)) + " " + result.detail));
  }
  say(std::string("url accepted: ") + (account::isAcceptedRestUrl("https://api.example.com/") ? "yes" : "no"));
  say(std::string("after: libcurl ") + libcurlMapped());
  return 0;
}
