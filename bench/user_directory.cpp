// A page of the user directory (ContactManager::getUsersList) of 100 entries, three enciphered
// fields each (mobile number, nick name, e-mail), timed from the REST answer's body to the
// completion on the main queue: the REST client's answer handling (JSON parse, the user-list
// envelope, the hop to the main queue) in place of the request, then the facade's deciphering,
// the blocked marks from the store and the hop to the completion. Baseline in the same run: the
// JSON parse of the same body plus encryptDecryptData of the same 300 fields.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/rest_answer.h"
#include "bench_chat_database.h"
#include "bench_completion.h"
#include "bench_online_stream.h"
#include "bench_process_cpu.h"
#include "contacts/contact_rest_calls.h"
#include "quorvane/contact_manager.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_helpers.h"

using namespace quorvane;
using Json = nlohmann::json;

namespace {

constexpr int kEntries = 100;
constexpr char kIV[] = "0123456789abcdef";

std::string userId(int i) { return std::to_string(919800000000LL + i); }

// The server's answer to "contacts/userList": page 1 of 10, 100 users.
std::string answerBody() {
  Json list = Json::array();
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = userId(i);
    const auto enc = [&](const std::string& plain) { return QorEncryption::encryptDecryptData(id, plain, true, kIV); };
    list.push_back({{"userId", id},
                    {"nickName", enc("Directory User " + std::to_string(i))},
                    {"mobileNumber", enc("+" + id)},
                    {"email", enc("user" + std::to_string(i) + "@example.com")},
                    {"image", "image-token-" + std::to_string(i)},
                    {"thumbImage", "thumb-token-" + std::to_string(i)},
                    {"status", "I am using the app"},
                    {"isAdminBlocked", i % 25 == 0}});
  }
  return Json{{"status", 200},
              {"message", "Users fetched"},
              {"data", {{"totalPages", 10}, {"totalRecords", 1000}, {"userList", list}}}}
      .dump();
}

struct Directory {
  std::string body = answerBody();

  Directory() {
    qorbench::emptyChatDatabase("qor-bench-directory");
    qorbench::onlineStream();
    QorDefaults::setProfileIV(kIV);
    contacts::RestCalls calls;
    // The REST client from the moment its answer is in: parse, envelope, hop to the main queue.
    calls.getUsersList = [this](int page, int, const std::string&, const std::optional<MetaDataUserList>&,
                                QorCompletion completion) {
      net::HttpResult result;
      result.response.status = 200;
      result.response.body = body;
      auto outcome = account::handleUserListAnswer(account::RestAnswer::from(result), page);
      executeOnMainThread([completion = std::move(completion), outcome = std::move(outcome)] {
        completion(outcome.success, outcome.error, outcome.dict);
      });
    };
    contacts::setRestCallsForTesting(calls);
  }
};

Directory& directory() {
  static Directory d;
  return d;
}

void BM_DirectoryPage100(benchmark::State& state) {
  directory();
  std::size_t users = 0;
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    cpu.start();
    qorbench::Completion done;
    ContactManager::shared().getUsersList(1, kEntries, "", std::nullopt,
                                          [&](bool ok, std::optional<QorError>, ResultDict result) {
                                            const auto* list = result.data<std::vector<std::shared_ptr<ProfileDetails>>>();
                                            users = list ? list->size() : 0;
                                            done.finish(ok);
                                          });
    if (!done.wait() || users != kEntries) state.SkipWithError("directory page failed");
    cpu.stop();
  }
  cpu.report(state);
}

void BM_DirectoryPage100_Baseline_ParseAndDecipher(benchmark::State& state) {
  const auto& d = directory();
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    cpu.start();
    const Json answer = Json::parse(d.body);
    std::size_t bytes = 0;
    for (const auto& user : answer["data"]["userList"]) {
      const auto& id = user["userId"].get_ref<const std::string&>();
      for (const char* field : {"mobileNumber", "nickName", "email"})
        bytes += QorEncryption::encryptDecryptData(id, user[field].get_ref<const std::string&>(), false, kIV).size();
    }
    benchmark::DoNotOptimize(bytes);
    cpu.stop();
  }
  cpu.report(state);
}

}  // namespace

BENCHMARK(BM_DirectoryPage100_Baseline_ParseAndDecipher)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectoryPage100)->Unit(benchmark::kMicrosecond)->UseRealTime();
