// Arbitrary bytes into the decoders of received message bodies, server chat-list pages and backup
// file lines: every input must decode or fail cleanly, and what decodes must write and read back
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quorvane/backup_records.h"
#include "quorvane/message_body.h"
#include "quorvane/server_chat_records.h"

using namespace quorvane;

namespace {

template <class T>
void roundTrip(std::string_view text) {
  JsonDecodeError err;
  auto record = decodeJson<T>(text, &err);
  if (!record) return;
  auto written = encodeJson(*record);
  if (!written) return;  // a non-finite coordinate read from a text has no JSON form
  auto again = decodeJson<T>(*written);
  if (!again || encodeJson(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<MessageDetail>(text);
  roundTrip<ChatList>(text);
  roundTrip<HistoryChatMessage>(text);
  roundTrip<BackupMessageModel>(text);
  roundTrip<BackupRecentModel>(text);
  (void)decodeChatListPage(text);
  (void)decodeHistoryPage(text);
  return 0;
}
