// The text-level JSON functions of quorvane/json_coding.h, instantiated for every record with a JSON form.
#include "model/account_records_json.h"
#include "model/backup_records_json.h"
#include "model/call_records_json.h"
#include "model/chat_message_json.h"
#include "model/contact_records_json.h"
#include "model/json_fields.h"
#include "model/message_body_json.h"
#include "model/offline_action_json.h"
#include "model/send_params_json.h"
#include "model/server_chat_json.h"
#include "model/shared_records_json.h"
#include "model/translation_json.h"
#include "model/web_login_records_json.h"

namespace quorvane {

// Parsing and the record's Codec both refuse input by throwing; the handlers here turn that into
// an empty optional, so a failed decode never hands back a half-read record.
template <class T>
std::optional<T> decodeJson(std::string_view json, JsonDecodeError* error) {
  try {
    // parseJson applies the nesting limit before the Codec sees anything, so the recursive readers
    // work on bounded depth.
    return model::Codec<T>::read(model::parseJson(json));
  } catch (const model::DecodeFailure& f) {
    // Handlers are tried in order, so the one that knows the failing key comes first. Behind the
    // general one, a DecodeFailure derived from std::exception would lose its key and reason.
    model::report(error, f);
  } catch (const std::exception&) {
    // Other exceptions, such as a failed allocation, are reported under an empty key with the same
    // reason parseJson gives for malformed text. A null error is accepted here.
    if (error) *error = JsonDecodeError{"", "invalid JSON"};
  }
  return std::nullopt;
}

// Goes from record to JSON value to text. Unlike decodeJson it catches nothing and has no error
// parameter; dumpJson replaces invalid UTF-8 instead of throwing on it.
template <class T>
std::optional<std::string> encodeJson(const T& value) {
  auto j = model::toJsonValue(value);
  // A record without a JSON value gives nullopt, not the text "null", so callers must test the
  // result before using it.
  if (!j) return std::nullopt;
  return model::dumpJson(*j);
}

// The template bodies are in this .cpp, so other translation units can link only to the types
// instantiated here. A record without its line below compiles at the call and fails at link time.
#define QOR_JSON_RECORD(T)                                                            \
  template std::optional<T> decodeJson<T>(std::string_view, JsonDecodeError*);       \
  template std::optional<std::string> encodeJson<T>(const T&);

// The order of these lines has no meaning, but a type may be listed only once, and a template such
// as NilOnFail needs a line for each argument.
QOR_JSON_RECORD(ChatMessage)
QOR_JSON_RECORD(MediaChatMessage)
QOR_JSON_RECORD(LocationChatMessage)
QOR_JSON_RECORD(ContactChatMessage)
QOR_JSON_RECORD(ReplyParentChatMessage)
QOR_JSON_RECORD(DeliveryStatus)
QOR_JSON_RECORD(MessageBody)
QOR_JSON_RECORD(MediaBody)
QOR_JSON_RECORD(LocationBody)
QOR_JSON_RECORD(ContactBody)
QOR_JSON_RECORD(MessageDetail)
QOR_JSON_RECORD(Location)
QOR_JSON_RECORD(ContactModel)
QOR_JSON_RECORD(Media)
QOR_JSON_RECORD(ChatList)
QOR_JSON_RECORD(ChatContact)
QOR_JSON_RECORD(ChatMedia)
QOR_JSON_RECORD(HistoryChatMessage)
QOR_JSON_RECORD(DeliveryAndReadInfo)
QOR_JSON_RECORD(Delivered)
QOR_JSON_RECORD(NilOnFail<std::int64_t>)
QOR_JSON_RECORD(NilOnFail<double>)
QOR_JSON_RECORD(NilOnFail<bool>)
QOR_JSON_RECORD(NilOnFail<std::string>)
QOR_JSON_RECORD(ProfileDetails)
QOR_JSON_RECORD(QorProfile)
QOR_JSON_RECORD(AdminBlock)
QOR_JSON_RECORD(RecentChat)
QOR_JSON_RECORD(GroupModel)
QOR_JSON_RECORD(GroupParticipantDetail)
QOR_JSON_RECORD(DeliveryReceipt)
QOR_JSON_RECORD(MessageReceipt)
QOR_JSON_RECORD(ContactInfo)
QOR_JSON_RECORD(SearchMessage)
QOR_JSON_RECORD(UnsentMessage)
QOR_JSON_RECORD(GroupCallDetails)
QOR_JSON_RECORD(ProfileStatus)
QOR_JSON_RECORD(BusyStatus)
QOR_JSON_RECORD(ReportMessgeData)
QOR_JSON_RECORD(ChatTagsModel)
QOR_JSON_RECORD(ReportMessage)

QOR_JSON_RECORD(TextMessage)
QOR_JSON_RECORD(LocationMessageParams)
QOR_JSON_RECORD(ContactMessageParams)
QOR_JSON_RECORD(FileMessageParams)
QOR_JSON_RECORD(FileMessage)
QOR_JSON_RECORD(BackupRestoreModels)
QOR_JSON_RECORD(BackupMessageModel)
QOR_JSON_RECORD(BackupRecentModel)
QOR_JSON_RECORD(BackupMessage)
QOR_JSON_RECORD(TextModel)
QOR_JSON_RECORD(MessageStatusList)
QOR_JSON_RECORD(ContactChat)
QOR_JSON_RECORD(PhoneModel)
QOR_JSON_RECORD(OfflineActionModel)
QOR_JSON_RECORD(LocationChat)
QOR_JSON_RECORD(MediaChat)
QOR_JSON_RECORD(BackupRecentChat)
QOR_JSON_RECORD(LoginData)
QOR_JSON_RECORD(QrCodeInfo)
QOR_JSON_RECORD(QrCodeRequest)
QOR_JSON_RECORD(QrCodeLoginResponse)

QOR_JSON_RECORD(LanguageSelection)
QOR_JSON_RECORD(Datas)
QOR_JSON_RECORD(LanguagesSupported)
QOR_JSON_RECORD(Translations)
QOR_JSON_RECORD(QorData)
QOR_JSON_RECORD(Root)

}  // namespace quorvane

