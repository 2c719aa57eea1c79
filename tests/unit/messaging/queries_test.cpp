// QorMessenger's queries of stored messages and the draft entry points: which messages each
// query answers (deleted ones, transfer states, empty ids, the JID check of the media list).
#include <algorithm>

#include "contacts/roster_manager.h"
#include "messaging_fixture.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::MessagingTest;

std::vector<std::string> ids(const std::vector<ChatMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.messageId);
  return out;
}

class Queries : public MessagingTest {
 protected:
  void storeText(const std::string& id, double time, bool deleted = false) {
    storeReceivedText(kBob, id, id);
    auto m = db->object<Message>(id).value();
    m.messageTime = time;
    m.isDeleted = deleted;
    store(m);
  }
  void storeImage(const std::string& id, double time, bool downloaded, bool deleted = false) {
    MediaMessage media;
    media.messageID = id;
    media.is_downloaded = downloaded ? 1 : 0;
    media.mediaDownloadStatus = downloaded ? 6 : 4;
    media.is_uploading = downloaded ? 0 : 1;
    media.mediaUploadStatus = downloaded ? 0 : 1;
    store(media);
    storeText(id, time, deleted);
    auto m = db->object<Message>(id).value();
    m.msgType = "image";
    m.mediaMessage = id;
    store(m);
  }
};

TEST_F(Queries, WhatEachListAnswers) {
  storeText("t1", 1);
  storeImage("i-done", 2, true);
  storeImage("i-loading", 3, false);
  storeText("t-deleted", 4, true);
  storeImage("i-deleted", 5, true, true);
  storeText("t2", 6);

  EXPECT_EQ(ids(QorMessenger::getMessagesOf(kBob)), (std::vector<std::string>{"t1", "i-done", "i-loading", "t2"}));
  EXPECT_EQ(ids(QorMessenger::getAllMediaMessagesOf(kBob)), std::vector<std::string>{"i-done"});
  EXPECT_EQ(ids(QorMessenger::getMediaMessagesOf(kBob)), (std::vector<std::string>{"i-done", "i-loading"}));
  EXPECT_TRUE(QorMessenger::checkMessagesAvailableTo(kBob));

  // The media list checks the JID; the others answer an empty list for a JID of no chat.
  for (const std::string jid : {"bob", "", "bob@other.example"}) {
    SCOPED_TRACE(jid);
    EXPECT_TRUE(QorMessenger::getMediaMessagesOf(jid).empty());
    EXPECT_TRUE(QorMessenger::getMessagesOf(jid).empty());
    EXPECT_FALSE(QorMessenger::checkMessagesAvailableTo(jid));
  }
}

TEST_F(Queries, ADeletedMessageAloneIsNoMessage) {
  storeText("t-deleted", 1, true);
  EXPECT_FALSE(QorMessenger::checkMessagesAvailableTo(kBob));
  EXPECT_TRUE(QorMessenger::getMessagesOf(kBob).empty());
}

TEST_F(Queries, MessagesById) {
  storeText("t1", 1);
  storeText("t2", 2);
  struct Case {
    const char* name;
    std::vector<std::string> asked;
    std::vector<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"no ids", {}, {}},
      {"only empty ids", {"", ""}, {}},
      {"an empty id beside a stored one", {"", "t2"}, {"t2"}},
      {"unknown ids are left out", {"t1", "nope", "t2"}, {"t1", "t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ids(QorMessenger::getMessagesUsingIds(c.asked));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expect);
  }
  ASSERT_TRUE(QorMessenger::getMessageOfId("t1"));
  EXPECT_EQ(QorMessenger::getMessageOfId("t1")->messageTextContent, "t1");
  EXPECT_FALSE(QorMessenger::getMessageOfId("nope"));
}

TEST_F(Queries, TheEmptyIdDoesNotReadTheStore) {
  // A row stored under the empty id is never answered: the queries stop before the store.
  Message m;
  m.messageID = "";
  m.chatUserJid = kBob;
  m.senderJid = kBob;
  store(m);
  EXPECT_FALSE(QorMessenger::getMessageOfId(""));
  EXPECT_TRUE(QorMessenger::getMessagesUsingIds({""}).empty());
}

TEST_F(Queries, DraftsThroughTheMessenger) {
  QorMessenger::saveUnsentMessage(kBob, "later", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const auto stored = db->object<Vcard>(kBob).value();
  for (const auto* field : {&stored.mentionedUsersIds, &stored.mentionSearch, &stored.mentionLocation,
                            &stored.mentionLength})
    EXPECT_EQ(field->value_or(Bytes{}), json("[]"));
  QorMessenger::saveUnsentMessage(kBob, "hi @Team", std::vector<std::string>{"m1"},
                                  std::vector<std::string>{"Team"}, std::vector<std::int64_t>{3},
                                  std::vector<std::int64_t>{5});
  const UnsentMessage d = QorMessenger::getUnsentMessageOf(kBob);
  EXPECT_EQ(d.textContent, "hi @Team");
  EXPECT_EQ(d.mentionedUsers, std::vector<std::string>{"m1"});
  EXPECT_EQ(d.mentionSearch, std::vector<std::string>{"Team"});
  EXPECT_EQ(d.mentionLocation, std::vector<std::int64_t>{3});
  EXPECT_EQ(d.mentionLength, std::vector<std::int64_t>{5});

  QorMessenger::saveUnsentMessage(qortest::kDave, "no row", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(QorMessenger::getUnsentMessageOf(qortest::kDave).textContent, "");
}

}  // namespace
