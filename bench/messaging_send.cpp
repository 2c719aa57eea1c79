// Sending a text message (QorMessenger::sendTextMessage to the listener's answer) one-to-one and to
// a group of 300 members, each against a baseline of the same work done bare in the same run: the
// message row and its receipt rows (1, or 299 for the group) through the stores, plus the AES and
// base64 of the same body. The stream is not connected, so the stanza is built and kept for the
// resend, as offline. Also the body's percent-encoding against the plain JSON text of the body.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_chat_database.h"
#include "contacts/roster_manager.h"
#include "database/message_manager.h"
#include "database/receipts_manager.h"
#include "messaging/message_pipeline.h"
#include "quorvane/json_coding.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"

using namespace quorvane;

namespace {

const std::string kBob = "bob@chat.example";
const std::string kGroup = "crew@mix.chat.example";
constexpr int kMembers = 300;

void setUpOnce() {
  static const bool done = [] {
    qorbench::emptyChatDatabase("qor-bench-send");
    QorDefaults::setBaseURL("https://api.chat.example/");
    QorDefaults::setMyXmppPassword("secret");
    auto& roster = QorDatabaseController::shared().rosterManager();
    roster.saveContact({ProfileDetails(kBob)}, ChatType::singleChat, false, ContactType::live);
    roster.saveContact({ProfileDetails(kGroup)}, ChatType::groupChat, false, ContactType::live);
    auto db = QorDatabaseController::getDatabaseInstance();
    db->writeData([&] {
      for (int i = 0; i < kMembers; ++i) {
        GroupMember m;
        m.groupMemberId = "item" + std::to_string(i);
        m.groupJid = kGroup;
        m.memberJid = i == 0 ? std::string("me@chat.example") : "member" + std::to_string(i) + "@chat.example";
        db->addOrUpdate(m);
      }
    });
    return true;
  }();
  (void)done;
}

MessageBody textBody(const std::string& text) {
  MessageBody body;
  body.message = text;
  body.message_type = "text";
  body.nickName = "Me";
  body.mentionedUsersIds = std::vector<std::string>{};
  return body;
}

void sendText(benchmark::State& state, const std::string& to) {
  setUpOnce();
  for (auto _ : state) {
    bool ok = false;
    QorMessenger::sendTextMessage(to, "hello there, a message of ordinary length", std::nullopt, std::nullopt,
                                  [&](bool success, auto, auto) { ok = success; });
    if (!ok) state.SkipWithError("send refused");
  }
}

// The same stored work without the engine: the row, the receipts, AES + base64 of the body.
void baseline(benchmark::State& state, const std::string& to, const std::vector<std::string>& recipients) {
  setUpOnce();
  auto& messages = QorDatabaseController::shared().messageManager();
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  const std::string encoded = *QorMessenger::encodeMessageBody(textBody("hello there, a message of ordinary length"));
  for (auto _ : state) {
    Message row;
    row.messageID = QorUtils::generateUniqueId();
    row.chatUserJid = to;
    row.textContent = "hello there, a message of ordinary length";
    messages.saveMessage(row);
    receipts.addReceiptsForTheMessage(*row.messageID, recipients, MessageStatus::sent, row.messageTime);
    benchmark::DoNotOptimize(MessagePipeline::encipher(encoded, *row.messageID));
  }
}

std::vector<std::string> groupRecipients() {
  std::vector<std::string> out;
  for (int i = 1; i < kMembers; ++i) out.push_back("member" + std::to_string(i) + "@chat.example");
  return out;
}

void BM_SendTextOneToOne(benchmark::State& state) { sendText(state, kBob); }
void BM_Baseline_StoreAndEncipherOneToOne(benchmark::State& state) { baseline(state, kBob, {kBob}); }
void BM_SendTextGroup300(benchmark::State& state) { sendText(state, kGroup); }
void BM_Baseline_StoreAndEncipherGroup300(benchmark::State& state) { baseline(state, kGroup, groupRecipients()); }

void BM_EncodeMessageBody(benchmark::State& state) {
  const MessageBody body = textBody(std::string(static_cast<std::size_t>(state.range(0)), 'a') + " / + = \xc3\xa9");
  for (auto _ : state) benchmark::DoNotOptimize(QorMessenger::encodeMessageBody(body));
}
void BM_Baseline_JsonText(benchmark::State& state) {
  const MessageBody body = textBody(std::string(static_cast<std::size_t>(state.range(0)), 'a') + " / + = \xc3\xa9");
  for (auto _ : state) benchmark::DoNotOptimize(encodeJson(body));
}

}  // namespace

BENCHMARK(BM_Baseline_StoreAndEncipherOneToOne);
BENCHMARK(BM_SendTextOneToOne);
BENCHMARK(BM_Baseline_StoreAndEncipherGroup300);
BENCHMARK(BM_SendTextGroup300);
BENCHMARK(BM_Baseline_JsonText)->Arg(40)->Arg(4000);
BENCHMARK(BM_EncodeMessageBody)->Arg(40)->Arg(4000);
