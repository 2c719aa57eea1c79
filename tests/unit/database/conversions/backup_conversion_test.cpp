// Stored rows to backup records and back: field tables, time texts, restored media states, and the
// local file of a restored record looked for only inside the media folder of its kind.
#include <gtest/gtest.h>

#include <fstream>

#include "database/database_utils.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"
#include "support/chat_db_fixture.h"

using namespace quorvane;
using qortest::kMe;

namespace {

const std::string kAnn = "ann@chat.example";
const std::string kGroup = "team@mix.chat.example";

// Adds a message builder and a file maker to the chat database fixture, so that each test spells
// out only the fields it is about.
class BackupConversion : public qortest::ChatDbTest {
 protected:
  // A message in the one-to-one chat with Ann. The sender is a parameter because the backup
  // record's isSender depends on it: kMe gives true, kAnn gives false.
  Message message(const std::string& id, const std::string& sender) {
    Message m;
    m.messageID = id;
    m.chatUserJid = kAnn;
    m.senderJid = sender;
    m.textContent = "hello";
    m.messageTime = 1.5;
    return m;
  }
  // Creates the parent folders first, because ofstream does not. The temporary stream is closed at
  // the end of its statement, so the file exists on return, and the returned path lets the call be
  // used inside an expression.
  std::filesystem::path touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "data";
    return file;
  }
};

TEST_F(BackupConversion, MessageToRecord) {
  Message m = message("m1", kMe);
  m.msgType = "image";
  m.replyForMessageID = "parent";
  m.isCarbon = m.isFavorite = m.isDeleted = true;
  m.msgStatus = 3;
  m.mentionedUsersIds = json(R"(["ann","bob"])");
  // These fields link the row to its parts by id. All three parts below carry the same id, "m1",
  // in their own tables.
  m.mediaMessage = m.contactMessage = m.locationMessage = "m1";
  MediaMessage media;
  media.messageID = "m1";
  media.fileName = "a.jpg";
  media.duration = 3;
  media.fileSize = 99;
  media.fileURL = "srv/a";
  media.localFileURL = "/x/a.jpg";
  media.thumbImage = "th";
  media.fileKey = "key";
  media.caption = "cap";
  ContactMessage contact;
  contact.messageID = "m1";
  contact.name = "Cat";
  contact.phoneNumber = json(R"(["1","2"])");
  contact.activeStatus = json(R"(["1","0"])");
  LocationMessage loc;
  loc.messageID = "m1";
  loc.latitude = 1.25;
  loc.longitude = -2;
  // The parts must be stored before the conversion: getBackupMessage gets only the message and the
  // receipt directly and looks the parts up through the database.
  store(media);
  store(contact);
  store(loc);
  Receipt r;
  r.receiptId = "r1";
  r.userJid = kAnn;
  r.acknowledgeTime = 0;
  r.receivedTime = 5;
  r.seenTime = 1.5;
  r.sentTime = 9;

  BackupMessage b = DatabaseUtils::getBackupMessage(*db, m, r);
  EXPECT_EQ(b.messageId, "m1");
  EXPECT_EQ(b.chatUserJid, kAnn);
  EXPECT_EQ(b.messageType, "image");
  // The row's type was never set, so this is what the default turns into.
  EXPECT_EQ(b.chatType, "singlechat");
  EXPECT_EQ(b.messageTime, "1.5");
  EXPECT_EQ(b.replyToMessageId, "parent");
  EXPECT_TRUE(b.isCarbon && b.isSender && b.isStarred && b.isDeleted);
  EXPECT_FALSE(b.isRecalled);
  ASSERT_TRUE(b.textModel);
  EXPECT_EQ(b.textModel->text, "hello");
  // The sender is written even though this is a one-to-one chat.
  EXPECT_EQ(b.groupUserSenderJid, kMe);
  EXPECT_EQ(b.messageStatus, 3);
  // The JSON array ["ann","bob"] becomes one comma-joined text; RecordToRows checks the way back.
  EXPECT_EQ(b.mentionedUsersIds, "ann,bob");
  // Every part the row holds is written.
  ASSERT_TRUE(b.contactModel && b.contactModel->numbers);
  EXPECT_EQ(b.contactModel->name, "Cat");
  ASSERT_EQ(b.contactModel->numbers->size(), 2u);
  // Numbers and active states are two parallel lists in the row and are paired by index here:
  // entry 1 takes "2" from the first list and "0" from the second.
  EXPECT_EQ((*b.contactModel->numbers)[1].number, "2");
  EXPECT_EQ((*b.contactModel->numbers)[1].activeStatus, "0");
  ASSERT_TRUE(b.locationModel);
  EXPECT_EQ(b.locationModel->latitude, 1.25);
  ASSERT_TRUE(b.mediaModel);
  EXPECT_EQ(b.mediaModel->fileName, "a.jpg");
  // The media row above sets no type of its own; the value matches the message's msgType.
  EXPECT_EQ(b.mediaModel->fileType, "image");
  EXPECT_EQ(b.mediaModel->localFileName, "/x/a.jpg");
  EXPECT_EQ(b.mediaModel->mediaCaptionText, "cap");
  EXPECT_EQ(b.mediaModel->duration, 3);
  EXPECT_EQ(b.mediaModel->fileSize, 99);
  ASSERT_TRUE(b.messageStatusList);
  ASSERT_EQ(b.messageStatusList->size(), 1u);
  const auto& s = b.messageStatusList->front();
  EXPECT_EQ(s.id, "r1");
  EXPECT_EQ(s.jid, kAnn);
  // Receipt times drop an empty fraction: 0 gives "0" and 5 gives "5", while 1.5 stays "1.5".
  // Message times are written differently, see "5.0" below.
  EXPECT_EQ(s.acknowledgedTime, "0");
  EXPECT_EQ(s.receivedTime, "5");
  EXPECT_EQ(s.seenTime, "1.5");
  // The receipt has no broadcast id, and the record holds an empty text for it.
  EXPECT_EQ(s.broadcastMessageId, "");

  // No parts, no receipt id, unreadable lists.
  Message plain = message("m2", kAnn);
  plain.messageTime = 5;
  plain.mentionedUsersIds = json("{");
  Receipt none;
  none.receiptId = "";
  BackupMessage p = DatabaseUtils::getBackupMessage(*db, plain, none);
  // A whole message time keeps one decimal, unlike the receipt times above.
  EXPECT_EQ(p.messageTime, "5.0");
  EXPECT_FALSE(p.isSender);
  EXPECT_EQ(p.mentionedUsersIds, "");
  // The optional itself is unset here, which differs from a list without entries.
  EXPECT_FALSE(p.messageStatusList);
  EXPECT_FALSE(p.contactModel || p.locationModel || p.mediaModel);

  // Stored again under the id "m1", so m now leads to a contact whose numbers cannot be parsed.
  // Its active states are still a valid list of two.
  contact.phoneNumber = json("oops");
  store(contact);
  BackupMessage bad = DatabaseUtils::getBackupMessage(*db, m, none);
  ASSERT_TRUE(bad.contactModel && bad.contactModel->numbers);
  // The contact survives with an empty list: without readable numbers the two active states
  // produce no entries.
  EXPECT_TRUE(bad.contactModel->numbers->empty());
}

TEST_F(BackupConversion, RecentToRecordAndBack) {
  storeContact(kAnn, "Ann", "a");
  Message last = message("m1", kAnn);
  last.messageTime = 1709460300000000.0;
  // getBackupRecentChat receives only the chat row, so the time of the last message has to come
  // from this stored row.
  store(last);
  Recent r;
  r.jid = kAnn;
  r.contact = kAnn;
  r.lastMessage = "m1";
  r.isArchive = r.isPinned = true;
  r.unreadCount = 4;
  BackupRecentChat b = DatabaseUtils::getBackupRecentChat(*db, r);
  EXPECT_EQ(b.jid, kAnn);
  EXPECT_EQ(b.messageId, "m1");
  // The large value is written out in full with ".0"; default stream formatting would give an
  // exponent and lose digits.
  EXPECT_EQ(b.messageTime, "1709460300000000.0");
  EXPECT_TRUE(b.isArchived && b.isPinned);
  EXPECT_FALSE(b.isMuted);
  r.lastMessage.reset();
  // Without a last message the record gets a zero time and an empty id, not a failure.
  EXPECT_EQ(DatabaseUtils::getBackupRecentChat(*db, r).messageTime, "0.0");
  EXPECT_EQ(DatabaseUtils::getBackupRecentChat(*db, r).messageId, "");

  b.isMuted = true;
  Contact c = db->object<Contact>(kAnn).value();
  Recent back = DatabaseUtils::getRecent(b, last, c);
  EXPECT_EQ(back.jid, kAnn);
  EXPECT_EQ(back.lastMessage, "m1");
  EXPECT_EQ(back.time, last.messageTime);
  EXPECT_EQ(back.contact, kAnn);
  EXPECT_TRUE(back.isArchive && back.isPinned);
  // The stored chat had 4 unread messages; the count does not survive the round trip.
  EXPECT_EQ(back.unreadCount, 0);

  const double before = QorUtils::getTimeInMillis();
  Message notFound;  // the last message was not restored
  Recent without = DatabaseUtils::getRecent(b, notFound, c);
  // The record b still names "m1", but the link is left out because the message passed in is an
  // empty one, so the chat does not point at a row that is not there.
  EXPECT_FALSE(without.lastMessage);
  // The exact clock value cannot be known, so a time read just before the call is the lower bound.
  EXPECT_GE(without.time, before);
}

TEST_F(BackupConversion, RecordToRows) {
  // The five flags are told apart by position only: the second says the message was sent by me and
  // the fifth that it was deleted. The three true ones are the carbon, starred and recalled flags.
  BackupMessage b("m1", kGroup, "text", "parent", "chat", "1709460300000000.5", true, false, true, true, false,
                  TextModel("hi"), kAnn, 4, "ann,bob");
  b.contactModel = ContactChat("Cat");
  // Goes through the optional list, so it relies on ContactChat(name) starting with a list that is
  // present.
  b.contactModel->numbers->emplace_back("1", "true");
  b.contactModel->numbers->emplace_back("2", "false");
  b.locationModel = LocationChat(3.5, 4);
  MessageStatusList s("r1", kAnn);
  s.acknowledgedTime = "1";
  s.receivedTime = "2.5";
  s.seenTime = "3";
  s.broadcastMessageId.reset();
  b.messageStatusList = std::vector<MessageStatusList>{s, MessageStatusList("r2", kMe)};

  auto out = DatabaseUtils::getMessage(b);
  const Message& m = out.message;
  EXPECT_EQ(m.messageID, "m1");
  EXPECT_EQ(m.chatUserJid, kGroup);
  // The second flag is false, so the sender comes from the record's groupUserSenderJid, not from
  // the chat's JID.
  EXPECT_EQ(m.senderJid, kAnn);
  EXPECT_EQ(m.type, "singlechat");  // "chat" is read as one-to-one
  EXPECT_EQ(m.textContent, "hi");
  EXPECT_TRUE(m.isCarbon && m.isFavorite && m.isRecalled);
  EXPECT_FALSE(m.isDeleted);
  EXPECT_EQ(m.msgStatus, 4);
  // At this size a double still has steps of 0.25, so the half is kept and an exact comparison is
  // valid.
  EXPECT_EQ(m.messageTime, 1709460300000000.5);
  EXPECT_EQ(m.replyForMessageID, "parent");
  EXPECT_EQ(m.mentionedUsersIds, json(R"(["ann","bob"])"));
  ASSERT_TRUE(out.contactMessage);
  // The link is filled in because the record has the part. The media link further down stays unset
  // because there is no media model.
  EXPECT_EQ(m.contactMessage, "m1");
  EXPECT_EQ(out.contactMessage->name, "Cat");
  EXPECT_EQ(out.contactMessage->phoneNumber, json(R"(["1","2"])"));
  // The states are passed on as text, so "true" is not turned into "1".
  EXPECT_EQ(out.contactMessage->activeStatus, json(R"(["true","false"])"));
  ASSERT_TRUE(out.locationMessage);
  EXPECT_EQ(m.locationMessage, "m1");
  EXPECT_EQ(out.locationMessage->latitude, 3.5);
  EXPECT_FALSE(out.mediaMessage);
  EXPECT_FALSE(m.mediaMessage);
  // Only the first receipt entry; its seen time stands in for the sent time.
  EXPECT_EQ(out.receipt.receiptId, "r1");
  EXPECT_EQ(out.receipt.userJid, kAnn);
  EXPECT_EQ(out.receipt.messageId, "m1");
  EXPECT_EQ(out.receipt.broadcastMessageID, "");
  EXPECT_EQ(out.receipt.acknowledgeTime, 1);
  EXPECT_EQ(out.receipt.receivedTime, 2.5);
  EXPECT_EQ(out.receipt.seenTime, 3);
  EXPECT_EQ(out.receipt.sentTime, 3);

  // Sent by me; no text model; unreadable time; no mention text; no receipt list; a contact
  // without numbers.
  BackupMessage mine("m2", kAnn, "text", "", "groupchat", "abc", false, true, false, false, false, TextModel(""), kAnn,
                     1, "");
  mine.textModel.reset();
  mine.mentionedUsersIds.reset();
  mine.contactModel = ContactChat("x");
  mine.contactModel->numbers.reset();
  auto m2 = DatabaseUtils::getMessage(mine);
  // The record names Ann as sender, but the sent-by-me flag wins.
  EXPECT_EQ(m2.message.senderJid, kMe);
  EXPECT_EQ(m2.message.type, "groupchat");
  EXPECT_EQ(m2.message.textContent, "");
  // A time that is not a number becomes 0 and does not stop the conversion.
  EXPECT_EQ(m2.message.messageTime, 0);
  EXPECT_EQ(m2.message.mentionedUsersIds, json("[]"));
  // A contact model whose number list is absent gives no contact row, although it has a name.
  EXPECT_FALSE(m2.contactMessage);
  EXPECT_EQ(m2.receipt.messageId, "");  // a receipt row with its defaults
  // With no list at all the receipt keeps its default id, which is not empty, and is not tied to
  // the message.
  EXPECT_FALSE(m2.receipt.receiptId.empty());

  mine.messageStatusList = std::vector<MessageStatusList>{};
  mine.mentionedUsersIds = "";
  auto m3 = DatabaseUtils::getMessage(mine);
  // A list that is present but empty takes another path: the receipt id is empty, yet the receipt
  // is tied to message "m2".
  EXPECT_EQ(m3.receipt.receiptId, "");
  EXPECT_EQ(m3.receipt.messageId, "m2");
  EXPECT_EQ(m3.message.mentionedUsersIds, json("[]"));
}

// One restored media record: whether the file is in the folder, who sent it, then the expected
// is_uploading and is_downloaded flags, followed by the expected upload and download status
// numbers.
struct MediaCase {
  const char* name;
  bool fileThere, isSender;
  std::int64_t uploading, downloaded, upload, download;
};

TEST_F(BackupConversion, RestoredMediaStatesFollowTheFileInTheMediaFolder) {
  const auto folder = QorUtils::attachmentsDocumentDirectory(MessageType::image).value();
  // The sender decides which side reacts to the file. For a sent message the upload pair goes from
  // 1 and 2 to 0 and 3 when the file is missing, and the download status stays 4. For a received
  // one the download pair goes from 1 and 6 to 0 and 7, and the upload status stays 0.
  const std::vector<MediaCase> cases = {
      {"present, sent", true, true, 1, 0, 2, 4},
      {"present, received", true, false, 0, 1, 0, 6},
      {"missing, sent", false, true, 0, 0, 3, 4},
      {"missing, received", false, false, 0, 0, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so a file left by the previous case must go first; removing a
    // file that is not there is no error.
    std::filesystem::remove(folder / "a.jpg");
    if (c.fileThere) touch(folder / "a.jpg");
    BackupMessage b("m1", kAnn, "image", "", "singlechat", "1.0", false, c.isSender, false, false, false,
                    TextModel(""), kAnn, 1, "");
    b.mediaModel = MediaChat("a.jpg");
    // The path comes from another device. Only its last part, a.jpg, matches what is expected
    // below.
    b.mediaModel->localFileName = "file:///elsewhere/device/a.jpg";
    b.mediaModel->fileSize.reset();
    b.mediaModel->fileUrl.reset();
    b.mediaModel->mediaCaptionText = "cap";
    auto out = DatabaseUtils::getMessage(b);
    ASSERT_TRUE(out.mediaMessage);
    EXPECT_EQ(out.message.mediaMessage, "m1");
    const MediaMessage& m = *out.mediaMessage;
    // The path inside the media folder is filled in even in the two cases where the file is
    // missing.
    EXPECT_EQ(m.localFileURL, (folder / "a.jpg").string());
    EXPECT_EQ(m.fileSize, 0);
    EXPECT_EQ(m.fileURL, "");
    EXPECT_EQ(m.caption, "cap");
    EXPECT_EQ(m.is_uploading, c.uploading);
    EXPECT_EQ(m.is_downloaded, c.downloaded);
    EXPECT_EQ(m.mediaUploadStatus, c.upload);
    EXPECT_EQ(m.mediaDownloadStatus, c.download);
  }
}

TEST_F(BackupConversion, RestoredLocalFileNeverLeavesTheMediaFolder) {
  // A file that exists, named by a path outside the media folders, is not taken for the media.
  const auto outside = touch(tmp.path() / "secret.jpg");
  const auto folder = QorUtils::attachmentsDocumentDirectory(MessageType::image).value();
  // An absolute path, a path that climbs out of the folder, a name that is only a parent step, and
  // no name at all.
  for (std::string local : {outside.string(), std::string("../../secret.jpg"), std::string(".."), std::string("")}) {
    SCOPED_TRACE(local);
    BackupMessage b("m1", kAnn, "image", "", "singlechat", "1.0", false, false, false, false, false, TextModel(""),
                    kAnn, 1, "");
    b.mediaModel = MediaChat("secret.jpg");
    b.mediaModel->localFileName = local;
    auto out = DatabaseUtils::getMessage(b);
    ASSERT_TRUE(out.mediaMessage);
    // The same number as "missing, received" in the table above.
    EXPECT_EQ(out.mediaMessage->mediaDownloadStatus, 7);
    EXPECT_EQ(out.mediaMessage->is_downloaded, 0);
    // Two results are accepted, no path or the plain file name inside the media folder; a path
    // that points elsewhere fails.
    EXPECT_TRUE(out.mediaMessage->localFileURL.empty() ||
                out.mediaMessage->localFileURL == (folder / "secret.jpg").string());
  }
  // A link in the media folder pointing outside is not followed either.
  std::filesystem::create_symlink(outside, folder / "link.jpg");
  BackupMessage b("m1", kAnn, "image", "", "singlechat", "1.0", false, false, false, false, false, TextModel(""), kAnn,
                  1, "");
  b.mediaModel = MediaChat("link.jpg");
  b.mediaModel->localFileName = "link.jpg";
  auto out = DatabaseUtils::getMessage(b);
  EXPECT_EQ(out.mediaMessage->mediaDownloadStatus, 7);
}

}  // namespace
