// The chat export text, line by line, with its attachment list.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "database/database_utils.h"
#include "quorvane/qor_utils_files.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;
using qortest::kMe;

namespace {

const std::string kAnn = "ann@chat.example";
const std::string kGroup = "team@mix.chat.example";
// 3 March 2024 10:05 AM UTC, in microseconds.
constexpr double kTime = 1709460300000000.0;
// The fixed start of a line up to the sender's name. Lines for own messages are spelled out in the
// table because no name follows the dash there.
const std::string kP = "03 March 2024 10:05 AM - ";

// Export lines contain formatted dates, so the fixture pins ICU's time zone and locale. Both are
// process-wide defaults and are saved first and put back afterwards, or later tests would inherit
// them.
class ChatExportTest : public qortest::ChatDbTest {
 protected:
  void SetUp() override {
    // Runs first because the contacts below are stored in the database it sets up.
    ChatDbTest::SetUp();
    // createDefault() returns a copy that the caller owns, hence the unique_ptr.
    oldZone_.reset(icu::TimeZone::createDefault());
    oldLocale_ = icu::Locale::getDefault();
    // adoptDefault() takes ownership of the new zone, so it must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    storeContact(kAnn, "Ann", "annie");
    storeContact("bob@chat.example", "Bob", "bobby");
    storeContact(kGroup, "Team", "", "unknown", "groupchat");
  }
  void TearDown() override {
    // setDefault() copies the zone, so oldZone_ still owns its object and frees it with the
    // fixture.
    icu::TimeZone::setDefault(*oldZone_);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(oldLocale_, status);
    ChatDbTest::TearDown();
  }

  // By default a message from Ann in her own chat. The text "hello" is set for every kind, so a
  // kind that prints it by mistake would show up in the line.
  Message row(const std::string& id, const std::string& type, const std::string& sender = kAnn,
              const std::string& chat = kAnn) {
    Message m;
    m.messageID = id;
    m.chatUserJid = chat;
    m.senderJid = sender;
    m.msgType = type;
    m.messageTime = kTime;
    m.textContent = "hello";
    return m;
  }
  // A media part for the row, uploaded/downloaded as given.
  Message withMedia(Message m, const std::string& file, const std::string& caption, int uploading, int downloaded) {
    // Stores the part under the message's id and sets the link on the copy it returns, so it can
    // wrap row() directly in the table.
    MediaMessage media;
    media.messageID = m.messageID;
    media.fileName = file;
    media.caption = caption;
    media.is_uploading = uploading;
    media.is_downloaded = downloaded;
    store(media);
    m.mediaMessage = m.messageID;
    return m;
  }
  std::filesystem::path folder(MessageType kind) { return QorUtils::attachmentsDocumentDirectory(kind).value(); }

  std::unique_ptr<icu::TimeZone> oldZone_;
  icu::Locale oldLocale_;
};

// One message with the exact text it adds to the export and the attachment it lists.
struct LineCase {
  const char* name;
  Message message;
  std::string line;                  // "" for no line
  std::optional<std::string> file;   // the attachment's path, if any
};

TEST_F(ChatExportTest, OneLinePerKind) {
  Message located = row("loc", "location");
  LocationMessage loc;
  loc.messageID = "loc";
  loc.latitude = 12.5;
  // A whole number is printed with one decimal, so the link ends in "12.5,77.0".
  loc.longitude = 77;
  store(loc);
  located.locationMessage = "loc";
  Message contact = row("con", "contact");
  ContactMessage part;
  part.messageID = "con";
  part.name = "Cat";
  part.phoneNumber = json(R"(["+1 555","+44 20"])");
  // The active states do not appear in the expected line; only the name and the numbers do.
  part.activeStatus = json(R"(["1","0"])");
  store(part);
  contact.contactMessage = "con";
  Message badNumbers = row("con2", "contact");
  ContactMessage part2;
  part2.messageID = "con2";
  // Cannot be parsed, so the line shows "[]". The name is unset too, which leaves two blanks
  // before the dash.
  part2.phoneNumber = json("{");
  store(part2);
  badNumbers.contactMessage = "con2";
  Message mention = row("men", "text");
  mention.textContent = " hi @[?] ";
  mention.mentionedUsersIds = json(R"(["bob"])");
  Message badMention = row("men2", "text");
  badMention.textContent = " `x` ";
  // The backticks stay because unreadable mention data names no known user; only the outer blanks
  // go.
  badMention.mentionedUsersIds = json("nope");
  // Marked as uploaded, so it would list a.jpg as an attachment if it were not recalled. The
  // expected line has no file, which shows that the recall is decided first.
  Message recalledImage = withMedia(row("rec", "image", kMe), "a.jpg", "", 1, 0);
  recalledImage.isRecalled = true;
  Message recalledByAnn = row("rec2", "text");
  recalledByAnn.isRecalled = true;
  // Belongs to the group chat, and the line carries the group's name "Team" where other lines have
  // the sender's. The same kind in a one-to-one chat writes nothing.
  Message groupNote = row("gn", "notification", kAnn, kGroup);
  groupNote.textContent = "Ann added Bob";

  const std::string img = folder(MessageType::image).string();
  const std::string vid = folder(MessageType::video).string();
  const std::string aud = folder(MessageType::audio).string();
  const std::string doc = folder(MessageType::document).string();
  // For media, one of the two flags is enough: 0/1, 1/0 and 1/1 list the file, while 0/0 gives
  // "(Media not available)". This test creates none of the files, so a listed attachment only
  // means a path was built, not that the file was found.
  const std::vector<LineCase> cases = {
      {"text", row("t", "text"), kP + "Ann: hello (Text Message)\n", std::nullopt},
      {"own text without an own roster row", row("t2", "text", kMe), "03 March 2024 10:05 AM - : hello (Text Message)\n",
       std::nullopt},
      {"mentions replaced", mention, kP + "Ann: hi @Bob (Text Message)\n", std::nullopt},
      {"unreadable mention bytes still trim", badMention, kP + "Ann: `x` (Text Message)\n", std::nullopt},
      {"downloaded video", withMedia(row("v", "video"), "clip.mp4", "hi", 0, 1),
       kP + "Ann: clip.mp4 (Media-> video) hi\n", vid + "/clip.mp4"},
      {"video with both flags 0", withMedia(row("v2", "video"), "clip.mp4", "hi", 0, 0),
       kP + "Ann: (Media not available)\n", std::nullopt},
      {"uploaded image", withMedia(row("i", "image", kMe), "p.jpg", "cap", 1, 0),
       "03 March 2024 10:05 AM - : p.jpg (Media-> image) cap\n", img + "/p.jpg"},
      {"image without a media part", row("i2", "image"), kP + "Ann: (Media not available)\n", std::nullopt},
      {"audio", withMedia(row("a", "audio"), "s.mp3", "", 0, 1), kP + "Ann: s.mp3 (Media-> audio)\n",
       aud + "/s.mp3"},
      {"document", withMedia(row("d", "file"), "r.pdf", "", 1, 1), kP + "Ann: r.pdf (Media-> document)\n",
       doc + "/r.pdf"},
      {"a file name that is a path is looked for only in the kind's folder",
       withMedia(row("d2", "file"), "../../../etc/passwd", "", 0, 1),
       kP + "Ann: ../../../etc/passwd (Media-> document)\n", doc + "/passwd"},
      {"a file name that names no file", withMedia(row("d3", "file"), "..", "", 0, 1),
       kP + "Ann: (Media not available)\n", std::nullopt},
      {"voice recording: nothing", withMedia(row("r", "audioRecorded"), "v.m4a", "", 1, 1), "", std::nullopt},
      {"location", located, kP + "Ann: Location (Location Message) https://maps.google.com/?q=12.5,77.0\n",
       std::nullopt},
      {"location without its part", row("loc2", "location"),
       kP + "Ann: Location (Location Message) https://maps.google.com/?q=0.0,0.0\n", std::nullopt},
      {"contact", contact, kP + "Ann: Contact (Contact Message) Cat - [\"+1 555\", \"+44 20\"]\n", std::nullopt},
      {"contact with unreadable numbers", badNumbers, kP + "Ann: Contact (Contact Message)  - []\n", std::nullopt},
      {"contact without its part", row("con3", "contact"), "", std::nullopt},
      {"recalled by me", recalledImage, "03 March 2024 10:05 AM - : (You deleted this message)\n", std::nullopt},
      {"recalled by the peer", recalledByAnn, kP + "Ann: (This message was deleted)\n", std::nullopt},
      {"notification of a group", groupNote, "03 March 2024 10:05 AM - Team: Ann added Bob (Notification)\n",
       std::nullopt},
      {"notification of a one-to-one chat", row("n", "notification"), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // appendExportLine adds to both outputs, so each case starts with fresh ones.
    std::string text;
    std::vector<std::filesystem::path> files;
    DatabaseUtils::appendExportLine(*db, c.message, files, text);
    EXPECT_EQ(text, c.line);
    if (c.file) {
      // Stops the test here if the list is empty, since the next line reads its first entry.
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].string(), *c.file);
    } else {
      EXPECT_TRUE(files.empty());
    }
  }

  // The whole export is the same lines in order, with the attachments in order.
  std::vector<Message> rows;
  std::string expected;
  std::vector<std::string> expectedFiles;
  for (const auto& c : cases) {
    rows.push_back(c.message);
    // Each line brings its own newline and silent kinds add an empty text, so plain joining gives
    // the whole export without separators.
    expected += c.line;
    if (c.file) expectedFiles.push_back(*c.file);
  }
  DatabaseUtils::ChatExport all = DatabaseUtils::getExportText(*db, rows);
  EXPECT_EQ(all.text, expected);
  std::vector<std::string> files;
  // Turned into strings so that a mismatch is compared and printed as plain text.
  for (const auto& f : all.attachments) files.push_back(f.string());
  EXPECT_EQ(files, expectedFiles);

  // An empty chat gives an empty text with no heading.
  DatabaseUtils::ChatExport none = DatabaseUtils::getExportText(*db, {});
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.attachments.empty());
}

}  // namespace
