// The chat export text: one line per stored message, and the local files of the media that were
// uploaded or downloaded.
#include "database/database_utils_export.h"

#include "core/safe_path.h"
#include "database/database_utils.h"
#include "database/database_utils_lookup.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"
#include "quorvane/qor_utils_misc.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {
namespace DatabaseUtils {

using detail::Lookup;

namespace {

// Location lines link to this map service with "?q=<latitude>,<longitude>".
constexpr char kMapServiceAddress[] = "https://maps.google.com/";

// The name of the profile the roster gives for a JID (a valid JID with a stored row), else "".
std::string rosterName(Lookup& lookup, const std::string& jid) {
  // The check comes first, so a text that is no JID costs no contact read. With an empty name the
  // line's prefix is just the time and " - ".
  if (!lookup.me().isValidJid(jid)) return "";
  const auto& contact = lookup.contact(jid);
  if (!contact) return "";
  const Vcard* card = lookup.cardOf(*contact);
  return card ? card->name : std::string();
}

// The text as the export shows it: with mention bytes, placeholders become display names.
std::string shownText(const Message& m, const std::string& text) {
  // A row without a mention list keeps its text untouched. A list that stringList cannot give
  // counts as empty, so the text still goes through getMentionedText.
  if (!m.mentionedUsersIds) return text;
  return QorUtils::getMentionedText(text, stringList(m.mentionedUsersIds).value_or(std::vector<std::string>{}));
}

// Gives the numbers quoted and parted by commas, so two numbers 123 and 456 become ["123", "456"].
// A missing, unreadable or empty list gives [].
std::string numberList(const ContactMessage& contact) {
  std::string out = "[";
  bool first = true;
  for (const auto& n : stringList(contact.phoneNumber).value_or(std::vector<std::string>{})) {
    if (!first) out += ", ";
    out += "\"" + n + "\"";
    first = false;
  }
  return out + "]";
}

// The kinds whose line depends on a local file. audioRecorded is not among them because appendLine
// returns for it before this is asked.
bool isFileKind(MessageType kind) {
  return kind == MessageType::image || kind == MessageType::video || kind == MessageType::audio ||
         kind == MessageType::document;
}

// Builds the line completely before touching the text, so every early return leaves both text and
// attachments as they were. A row adds at most one line and one path.
void appendLine(Lookup& lookup, const Message& m, std::vector<std::filesystem::path>& attachments,
                std::string& text) {
  const std::string time = QorUtils::convertMilliSecondsToDate(m.messageTime);
  const std::string prefix = time + " - " + rosterName(lookup, m.senderJid);
  const auto kind = fromRaw<MessageType>(m.msgType);
  std::string line;

  // Tested before the kind, so a recalled row gets its line even when its kind is unknown, and its
  // parts and files are never looked up.
  if (m.isRecalled) {
    line = prefix + (m.senderJid == lookup.me().myJid ? ": (You deleted this message)\n"
                                                      : ": (This message was deleted)\n");
    text += line;
    return;
  }
  if (!kind) return;  // a kind outside the enumeration has no line

  // Two levels can be empty: the pointer is null when the message links no media, and the optional
  // is empty when the linked row is not stored. Both end as a null `media`, with empty name and
  // caption.
  const auto* mediaRow = lookup.media(m.mediaMessage);
  const MediaMessage* media = mediaRow && *mediaRow ? &**mediaRow : nullptr;
  const std::string fileName = media ? media->fileName : std::string();
  const std::string caption = media ? shownText(m, media->caption) : std::string();

  switch (*kind) {
    case MessageType::text:
      line = prefix + ": " + shownText(m, m.textContent) + " (Text Message)\n";
      break;
    case MessageType::image:
      line = prefix + ": " + fileName + " (Media-> image) " + caption + "\n";
      break;
    case MessageType::video:
      line = prefix + ": " + fileName + " (Media-> video) " + caption + "\n";
      break;
    case MessageType::audio:
      line = prefix + ": " + fileName + " (Media-> audio)\n";
      break;
    case MessageType::audioRecorded:
      return;
    case MessageType::location: {
      double lat = 0, lon = 0;
      // Without a location row both coordinates stay 0 and the line is still written.
      if (const auto* l = lookup.location(m.locationMessage); l && *l) {
        lat = (*l)->latitude;
        lon = (*l)->longitude;
      }
      line = prefix + ": Location (Location Message) " + kMapServiceAddress + "?q=" + doubleText(lat) + "," +
             doubleText(lon) + "\n";
      break;
    }
    case MessageType::document:
      line = prefix + ": " + fileName + " (Media-> document)\n";
      break;
    case MessageType::contact: {
      const auto* c = lookup.contactPart(m.contactMessage);
      // No line without a link, a stored row or a number column. A column that is present but
      // unreadable still gives a line, with [].
      if (!c || !*c || !(*c)->phoneNumber) return;
      line = prefix + ": Contact (Contact Message) " + (*c)->name.value_or("") + " - " + numberList(**c) + "\n";
      break;
    }
    case MessageType::notification: {
      // isValidJid also rejects a missing chat JID, which makes the dereference below valid.
      if (!QorUtils::isValidGroupJid(m.chatUserJid) || !lookup.me().isValidJid(m.chatUserJid)) return;
      const auto& group = lookup.contact(*m.chatUserJid);
      if (!group) return;
      const Vcard* card = lookup.cardOf(*group);
      // A notification names the group by its own card, so it starts from the bare time instead of
      // the sender prefix.
      line = time + " - " + (card ? card->name : std::string()) + ": " + m.textContent + " (Notification)\n";
      break;
    }
  }

  if (isFileKind(*kind)) {
    // The file name came with the message: it is used only as one entry of the kind's folder.
    std::optional<std::filesystem::path> url;
    if (media) {
      if (auto folder = QorUtils::attachmentsDocumentDirectory(*kind)) url = safeJoin(*folder, fileName);
    }
    // A url is set only when `media` is not null, so the flags can be read here. One flag equal to
    // 1 is enough.
    if (url && (media->is_uploading == 1 || media->is_downloaded == 1)) {
      attachments.push_back(*url);
    } else {
      // Replaces the line built above, so file name and caption are dropped along with the
      // attachment.
      line = prefix + ": (Media not available)\n";
    }
  }
  text += line;
}

}  // namespace

void appendExportLine(DatabaseInstance& db, const Message& message, std::vector<std::filesystem::path>& attachments,
                      std::string& text) {
  // The look-up lives for this call only, so settings and rows are read anew for each line. For
  // many rows getExportText shares one look-up.
  Lookup lookup(db);
  appendLine(lookup, message, attachments, text);
}

ChatExport getExportText(DatabaseInstance& db, const std::vector<Message>& messages) {
  ChatExport out;
  if (messages.empty()) return out;
  Lookup lookup(db);
  // `false` leaves out reply parents, which the export does not show, and loads the contact of
  // every sender. The loop below then finds its rows in memory.
  lookup.prefetchPage(messages, false);
  for (const auto& m : messages) appendLine(lookup, m, out.attachments, out.text);
  return out;
}

}  // namespace DatabaseUtils
}  // namespace quorvane
