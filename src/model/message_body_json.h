// Per-key rules of the two message bodies. The sending side writes MessageBody; every reader uses
// MessageDetail, whose keys are a superset.
#pragma once

#include "model/json_fields.h"
#include "quorvane/message_body.h"

namespace quorvane::model {

template <>
struct Schema<LocationBody> {
  using R = LocationBody;
  static auto fields() { return std::make_tuple(field("latitude", &R::latitude), field("longitude", &R::longitude)); }
};

template <>
struct Schema<ContactBody> {
  using R = ContactBody;
  static auto fields() {
    return std::make_tuple(field("name", &R::name), field("phone_number", &R::phone_number),
                           field("active_status", &R::active_status));
  }
};

template <>
struct Schema<MediaBody> {
  using R = MediaBody;
  static auto fields() {
    constexpr auto set = Write::whenSet, all = Write::always;
    constexpr auto req = Read::required, opt = Read::optional;
    return std::make_tuple(
        field("duration", &R::duration, set, opt), field("file_size", &R::file_size, all, req),
        field("file_key", &R::file_key, set, opt), field("file_url", &R::file_url, all, req),
        field("thumb_image", &R::thumb_image, all, req), field("caption", &R::caption, set, opt),
        field("fileName", &R::fileName, all, req), field("local_path", &R::local_path, set, req),
        field("webWidth", &R::webWidth, set, req), field("webHeight", &R::webHeight, set, req),
        field("androidWidth", &R::androidWidth, set, opt), field("androidHeight", &R::androidHeight, set, opt),
        field("audioType", &R::audioType, set, opt));
  }
};

template <>
struct Schema<MessageBody> {
  using R = MessageBody;
  static auto fields() {
    constexpr auto set = Write::whenSet, all = Write::always;
    constexpr auto req = Read::required, opt = Read::optional, len = Read::lenient;
    return std::make_tuple(
        field("message", &R::message, set, len), field("message_type", &R::message_type, all, req),
        field("replyTo", &R::replyTo, set, len), field("nickName", &R::nickName, all, len),
        field("mentionedUsersIds", &R::mentionedUsersIds, set, len), field("location", &R::location, set, opt),
        field("contact", &R::contact, set, opt), field("media", &R::media, set, opt));
  }
};

// Location's coordinates are read as numbers or, failing that, both as texts holding numbers;
// its own Codec below does the reading, the table the writing.
template <>
struct Schema<Location> {
  using R = Location;
  static auto fields() {
    return std::make_tuple(field("mid", &R::mid, Write::always, Read::lenient), field("latitude", &R::latitude),
                           field("longitude", &R::longitude));
  }
};

// strtod in the C locale over the whole text; 0 when the text does not convert (empty, leading
// white space, characters left over).
double coordinateFromText(const std::string& text);

template <>
struct Codec<Location> {
  static Json write(const Location& v) { return writeRecord(v); }
  static Location read(const Json& j);
};

template <>
struct Schema<ContactModel> {
  using R = ContactModel;
  static auto fields() {
    constexpr auto all = Write::always;
    return std::make_tuple(field("mid", &R::mid, all, Read::lenient), field("name", &R::name),
                           field("phone_number", &R::phone_number), field("active_status", &R::active_status));
  }
};

// Read in key-set order; "is_uploading" belongs to the key set but to no field.
template <>
struct Schema<Media> {
  using R = Media;
  static auto fields() {
    constexpr auto all = Write::always;
    constexpr auto opt = Read::optional;
    return std::make_tuple(
        field("mid", &R::mid, all, opt), field("duration", &R::duration, all, opt), field("file_size", &R::file_size),
        field("file_key", &R::file_key, all, opt), field("file_type", &R::file_type, all, opt),
        field("file_url", &R::file_url), field("thumb_image", &R::thumb_image, all, opt),
        field("caption", &R::caption, all, opt), field("fileName", &R::fileName),
        field("local_path", &R::local_path, all, opt), field("mediaUploadStatus", &R::mediaUploadStatus, all, opt),
        field("mediaDownloadStatus", &R::mediaDownloadStatus, all, opt),
        field("progressStatus", &R::progressStatus, all, opt), field("is_downloaded", &R::is_downloaded, all, opt),
        field("webWidth", &R::webWidth, all, opt), field("webHeight", &R::webHeight, all, opt),
        field("androidWidth", &R::androidWidth, all, opt), field("androidHeight", &R::androidHeight, all, opt),
        field("audioType", &R::audioType, all, opt));
  }
};

template <>
struct Schema<MessageDetail> {
  using R = MessageDetail;
  static auto fields() {
    constexpr auto set = Write::whenSet, all = Write::always;
    constexpr auto opt = Read::optional, len = Read::lenient;
    return std::make_tuple(
        field("mid", &R::mid, Write::unlessEmpty, opt), field("message", &R::message, all, len),
        field("message_type", &R::message_type), field("replyTo", &R::replyTo, all, len),
        field("nickName", &R::nickName, all, len), field("mentionedUsersIds", &R::mentionedUsersIds, all, len),
        field("location", &R::location, set, opt), field("contact", &R::contact, set, opt),
        field("media", &R::media, set, opt));
  }
};

// An empty "mid" reads as no id: the writer leaves the empty text out, so that reading it as ""
// would come back from a second write as JSON null. Every reader treats the two alike.
template <>
struct Codec<MessageDetail> {
  static Json write(const MessageDetail& v) { return writeRecord(v); }
  static MessageDetail read(const Json& j) {
    auto out = readRecord<MessageDetail>(j);
    if (out.mid && out.mid->empty()) out.mid.reset();
    return out;
  }
};

}  // namespace quorvane::model
