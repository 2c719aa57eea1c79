// JSON tables of the server chat-list records. Their objects are read with keys converted from
// snake case (`snakeCaseKeys`).
#pragma once

#include "model/json_fields.h"
#include "model/message_body_json.h"
#include "quorvane/server_chat_records.h"

namespace quorvane::model {

// Every key is optional, so an empty object is accepted as a contact with nothing set.
template <>
struct Schema<ChatContact> {
  using R = ChatContact;
  // The names in the table are the converted ones: an incoming phone_number is looked up as
  // phoneNumber. A key written in snake case in the table would not match.
  static constexpr bool snakeCaseKeys = true;
  static auto fields() {
    // w leaves an absent member out of the written object and o lets the key be missing or null on
    // reading. An entry that passes neither is a required key.
    constexpr auto w = Write::whenSet;
    constexpr auto o = Read::optional;
    return std::make_tuple(field("contactResolvedKey", &R::contactResolvedKey, w, o), field("mid", &R::mid, w, o),
                           field("name", &R::name, w, o), field("phoneNumber", &R::phoneNumber, w, o));
  }
};

// No entry here is marked optional, so a media object that lacks even one of the keys, such as
// web_width, does not decode.
template <>
struct Schema<ChatMedia> {
  using R = ChatMedia;
  static constexpr bool snakeCaseKeys = true;
  static auto fields() {
    // Some keys differ from their members on purpose of the conversion: file_url becomes fileUrl
    // and msg_id becomes msgId, while the members are fileURL and msgID. Renaming the keys to
    // match the members would stop them from being found.
    return std::make_tuple(
        field("androidHeight", &R::androidHeight), field("androidWidth", &R::androidWidth),
        field("audioType", &R::audioType), field("caption", &R::caption), field("duration", &R::duration),
        field("fileKey", &R::fileKey), field("fileName", &R::fileName), field("fileSize", &R::fileSize),
        field("fileUrl", &R::fileURL), field("isDownloaded", &R::isDownloaded), field("isUploading", &R::isUploading),
        field("localPath", &R::localPath), field("msgId", &R::msgID), field("originalHeight", &R::originalHeight),
        field("originalWidth", &R::originalWidth), field("thumbImage", &R::thumbImage),
        field("webHeight", &R::webHeight), field("webWidth", &R::webWidth));
  }
};

// Mixes optional and required keys. The required ones are the message's id, type and sent time,
// the four participant keys, and toUser with its image and name. When one of them is missing the
// whole chat entry fails, and the page reader then drops that entry and keeps the others.
template <>
struct Schema<ChatList> {
  using R = ChatList;
  static constexpr bool snakeCaseKeys = true;
  static auto fields() {
    constexpr auto w = Write::whenSet;
    constexpr auto o = Read::optional;
    // Take care when adding an entry: without w and o it becomes required, and entries from an
    // answer that lacks the key disappear from the page. As above, message_id arrives as messageId
    // although the member is messageID.
    return std::make_tuple(
        field("adminBlocked", &R::adminBlocked, w, o), field("archiveStatus", &R::archiveStatus, w, o),
        field("chatType", &R::chatType, w, o), field("contact", &R::contact, w, o),
        field("deliveryStatus", &R::deliveryStatus, w, o), field("epochTimestamp", &R::epochTimestamp, w, o),
        field("messageTime", &R::messageTime, w, o), field("fromUser", &R::fromUser, w, o),
        field("fromUserImage", &R::fromUserImage, w, o), field("fromUserName", &R::fromUserName, w, o),
        field("fromUserThumbImage", &R::fromUserThumbImage, w, o), field("jid", &R::jid, w, o),
        field("location", &R::location, w, o), field("media", &R::media, w, o), field("message", &R::message, w, o),
        field("messageId", &R::messageID), field("messageType", &R::messageType),
        field("participant", &R::participant), field("participantImage", &R::participantImage),
        field("participantName", &R::participantName), field("participantThumbImage", &R::participantThumbImage),
        field("recallStatus", &R::recallStatus, w, o), field("sentTime", &R::sentTime), field("toUser", &R::toUser),
        field("toUserImage", &R::toUserImage), field("toUserName", &R::toUserName),
        field("toUserThumbImage", &R::toUserThumbImage, w, o), field("unread", &R::unread, w, o),
        field("mentionedUsersIds", &R::mentionedUsersIds, w, o));
  }
};

// All six keys are required, the thumbnail and both time stamps included.
template <>
struct Schema<Delivered> {
  using R = Delivered;
  static constexpr bool snakeCaseKeys = true;
  static auto fields() {
    return std::make_tuple(field("userid", &R::userid), field("username", &R::username), field("image", &R::image),
                           field("thumbImage", &R::thumbImage), field("timestamp", &R::timestamp),
                           field("epochTimestamp", &R::epochTimestamp));
  }
};

// Both keys must be present, so an object that carries only delivered fails to decode.
template <>
struct Schema<DeliveryAndReadInfo> {
  using R = DeliveryAndReadInfo;
  static constexpr bool snakeCaseKeys = true;
  static auto fields() { return std::make_tuple(field("delivered", &R::delivered), field("read", &R::read)); }
};

// Far more lenient than the ChatList table: deliveryAndReadInfo is the one entry without w and o.
// The message's id and type may be absent here, so users of the record have to test them first.
template <>
struct Schema<HistoryChatMessage> {
  using R = HistoryChatMessage;
  static constexpr bool snakeCaseKeys = true;
  static auto fields() {
    constexpr auto w = Write::whenSet;
    constexpr auto o = Read::optional;
    return std::make_tuple(
        field("fromUser", &R::fromUser, w, o), field("fromUserName", &R::fromUserName, w, o),
        field("fromUserImage", &R::fromUserImage, w, o), field("fromUserThumbImage", &R::fromUserThumbImage, w, o),
        field("toUser", &R::toUser, w, o), field("toUserName", &R::toUserName, w, o),
        field("toUserImage", &R::toUserImage, w, o), field("toUserThumbImage", &R::toUserThumbImage, w, o),
        field("messageType", &R::messageType, w, o), field("messageId", &R::messageId, w, o),
        field("message", &R::message, w, o), field("replyTo", &R::replyTo, w, o),
        field("recallStatus", &R::recallStatus, w, o), field("starredStatus", &R::starredStatus, w, o),
        field("deletedStatus", &R::deletedStatus, w, o), field("deliveryStatus", &R::deliveryStatus, w, o),
        field("sentTime", &R::sentTime, w, o), field("fileID", &R::fileID, w, o), field("mimeType", &R::mimeType, w, o),
        field("deliveryAndReadInfo", &R::deliveryAndReadInfo),
        field("messageNotification", &R::messageNotification, w, o), field("media", &R::media, w, o),
        field("location", &R::location, w, o), field("contact", &R::contact, w, o),
        field("epochTimestamp", &R::epochTimestamp, w, o), field("mentionedUsersIds", &R::mentionedUsersIds, w, o),
        field("jid", &R::jid, w, o));
  }
};

// Lets one member fail without failing the record around it: a value that T's codec rejects
// becomes an empty holder, and the rest of the record is still read.
template <class T>
struct Codec<NilOnFail<T>> {
  // A set holder is written as an object with the single key wrappedValue, and an empty one as {},
  // never as null.
  static Json write(const NilOnFail<T>& v) {
    Json out = Json::object();
    if (v.wrappedValue()) out["wrappedValue"] = Codec<T>::write(*v.wrappedValue());
    return out;
  }
  // Takes the bare value and hands it to T's codec as it is, with no wrappedValue object around
  // it.
  static NilOnFail<T> read(const Json& j) {
    try {
      return NilOnFail<T>(Codec<T>::read(j));
    } catch (const DecodeFailure&) {
      // The reason for the failure is lost here. Only DecodeFailure is absorbed; an exception of
      // another type still reaches the caller.
      return NilOnFail<T>();
    }
  }
};

// The elements under "data" then "chatList" of a page answer, each read on its own; failing
// elements are dropped (and logged).
std::vector<ChatList> chatListPage(const Json& answer);
// Follows the same path and the same dropping rule as chatListPage, "chatList" included, but reads
// each element as a history message.
std::vector<HistoryChatMessage> historyPage(const Json& answer);

}  // namespace quorvane::model
