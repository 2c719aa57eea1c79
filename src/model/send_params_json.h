// JSON tables of the send-parameter records: keys equal the field names; optional fields are
// written only when present and read as absent when missing or null; the others are required.
#pragma once

#include "model/json_fields.h"
#include "quorvane/send_params.h"

namespace quorvane::model {

// Only messageText is required: {"messageText":"hi"} reads with the other three members absent,
// while a text holding just toId fails.
template <>
struct Schema<TextMessage> {
  using R = TextMessage;
  static auto fields() {
    return std::make_tuple(optionalField("toId", &R::toId), field("messageText", &R::messageText),
                           optionalField("replyMessageId", &R::replyMessageId),
                           optionalField("mentionedUsersIds", &R::mentionedUsersIds));
  }
};

// Each coordinate is optional by itself, so a record with a latitude and no longitude passes the
// table; code that needs the pair has to check both.
template <>
struct Schema<LocationMessageParams> {
  using R = LocationMessageParams;
  static auto fields() {
    return std::make_tuple(optionalField("latitude", &R::latitude), optionalField("longitude", &R::longitude));
  }
};

// Both keys may be missing, so an empty object reads as a contact without name or numbers.
template <>
struct Schema<ContactMessageParams> {
  using R = ContactMessageParams;
  static auto fields() {
    return std::make_tuple(optionalField("name", &R::name), optionalField("numbers", &R::numbers));
  }
};

// Five keys have to be present even when there is nothing to say in them, caption among them; only
// fileName and fileUrl may be left out.
template <>
struct Schema<FileMessageParams> {
  using R = FileMessageParams;
  static auto fields() {
    return std::make_tuple(optionalField("fileName", &R::fileName), optionalField("fileUrl", &R::fileUrl),
                           field("caption", &R::caption), field("fileSize", &R::fileSize),
                           field("duration", &R::duration), field("thumbImage", &R::thumbImage),
                           field("fileKey", &R::fileKey));
  }
};

// All seven keys are optional and the table does not tie messageType to the location, contact or
// file part, so a mismatch between them is not caught here.
template <>
struct Schema<FileMessage> {
  using R = FileMessage;
  static auto fields() {
    return std::make_tuple(optionalField("toId", &R::toId), optionalField("messageType", &R::messageType),
                           optionalField("replyMessageId", &R::replyMessageId),
                           optionalField("mentionedUsersIds", &R::mentionedUsersIds),
                           optionalField("locationMessage", &R::locationMessage),
                           optionalField("contactMessage", &R::contactMessage),
                           optionalField("fileMessage", &R::fileMessage));
  }
};

}  // namespace quorvane::model
