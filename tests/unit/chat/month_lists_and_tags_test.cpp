// Links found in message texts, media and links grouped by month, the chat export and its file
// name, and chat tags.
#include <fstream>
#include <sstream>

#include "chat/export_file_name.h"
#include "chat/link_detection.h"
#include "chat_ops_fixture.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kGroup;

// ---------------------------------------------------------------- links

TEST(Links, WordsOfAText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> links;
  };
  const std::string longLink = "http://example.com/" + std::string(chatlinks::kMaximumLinkBytes - 19, 'a');
  const Case cases[] = {
      {"the middle word", "see http://example.com/path now", {"http://example.com/path"}},
      {"two links in text order", "https://a.example/x and ftp://files.example/f", {"https://a.example/x", "ftp://files.example/f"}},
      {"mail, phone and text-message addresses", "mailto:bob@example.com tel:+4930123 sms:+4930123",
       {"mailto:bob@example.com", "tel:+4930123", "sms:+4930123"}},
      {"scheme in capitals", "HTTP://EXAMPLE.COM", {"HTTP://EXAMPLE.COM"}},
      {"nothing after the colon", "tel: http: mailto:", {}},
      {"no scheme", "example.com www.example.com", {}},
      {"kinds a host never hands on", "javascript:alert(1) file:///etc/passwd data:text/html,x", {}},
      {"after a line break the word is not a link", "see\nhttp://example.com", {}},
      {"a tab inside a word", "http://a.example\tb", {}},
      {"the text's own ends trimmed", "  \n http://example.com \n ", {"http://example.com"}},
      {"runs of spaces", "a    http://x.example    b", {"http://x.example"}},
      {"blanks and quotes a URL never holds", "http://a.example/\"x\" http://a.example/<b>", {}},
      {"a broken escape", "http://a.example/%zz http://a.example/%2F", {"http://a.example/%2F"}},
      {"not text but bytes", std::string("http://a.example/\xff\xfe"), {}},
      {"the longest link", longLink, {longLink}},
      {"one byte longer", longLink + "a", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chatlinks::linksIn(c.text), c.links);
  }
}

TEST(Links, TheWebAddressPatternMatchesWholeWordsAndStopsOnHugeInput) {
  struct Case {
    std::string word;
    bool matches;
  };
  const Case cases[] = {
      {"http://example.com", true},     {"https://a.b.c/path?x=1#frag", true}, {"http://1.234", true},
      {"http://host:8080/p", true},     {"http://", false},                      {"see http://example.com", false},
      {"http://example.com\n", false},  {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chatlinks::matchesWebAddress(c.word), c.matches) << c.word;
  // Input built to make a backtracking matcher run away: answered, no crash, no hang.
  std::string dots = "http://";
  // 50000 rounds of two bytes make a 100000-byte host. The space in "/x y" then denies the match
  // at the very end, which is where a backtracking matcher would go back over the dots.
  for (int i = 0; i < 50000; ++i) dots += "a.";
  dots += "/x y";
  EXPECT_FALSE(chatlinks::matchesWebAddress(dots));
  EXPECT_TRUE(chatlinks::linksIn("http://" + std::string(100000, 'a')).empty()) << "100 kB word";
}

// ---------------------------------------------------------------- export file name

TEST(ExportFileName, MadeSafeFromTheDisplayName) {
  struct Case {
    const char* name;
    std::string displayName;
    std::string file;
  };
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";  // é, two bytes each
  // The 100-byte limit is on the name without ".txt", and a UTF-8 character is not split: 100
  // bytes hold 50 whole é, but after an "x" 49 of them end at byte 99 and the next would need
  // bytes 100 and 101, so it is left out. "../../etc/passwd" without slashes reads
  // "....etcpasswd", and without its leading dots "etcpasswd". The NUL row passes its length of 6,
  // since the literal alone would end at the NUL.
  const Case cases[] = {
      {"plain", "Bob", "Bob.txt"},
      {"a slash", "a/b", "ab.txt"},
      {"climbing up", "../../etc/passwd", "etcpasswd.txt"},
      {"only dots", "..", "Chat.txt"},
      {"a hidden name", "..hidden", "hidden.txt"},
      {"dots inside stay", "Mr. Bob", "Mr. Bob.txt"},
      {"NUL and controls", std::string("a\0b\x01\n\x7f", 6), "ab.txt"},
      {"300 letters", std::string(300, 'x'), std::string(100, 'x') + ".txt"},
      {"cut at a character boundary", accents, accents.substr(0, 100) + ".txt"},
      {"cut before a split character", "x" + accents, "x" + accents.substr(0, 98) + ".txt"},
      {"empty", "", "Chat.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exportFileName(c.displayName), c.file);
  }
}

// ---------------------------------------------------------------- grouped lists and export

class MonthLists : public qortest::ChatOpsTest {
 protected:
  // Microseconds since 1970 of a day of 2025 (UTC).
  static double day(int month, int dayOfMonth) {
    std::tm t{};
    // tm_year counts from 1900, so 125 is 2025; tm_mon counts from 0, hence month - 1.
    t.tm_year = 125;
    t.tm_mon = month - 1;
    t.tm_mday = dayOfMonth;
    // Noon UTC keeps day(5, 1) in May for local times from UTC-12 to UTC+14, so grouping by local
    // month would give the same lists.
    t.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone. The factor
    // turns seconds into microseconds.
    return static_cast<double>(timegm(&t)) * 1e6;
  }
  void storeText(const std::string& id, double time, const std::string& text, bool deleted = false) {
    Message m;
    m.messageID = id;
    m.chatUserJid = kBob;
    m.senderJid = kBob;
    m.isOutgoing = false;
    m.msgStatus = 5;
    m.messageTime = time;
    m.textContent = text;
    m.isDeleted = deleted;
    store(m);
  }
  // The caption sits on the media part, while the message's own textContent stays unset.
  // mediaMessage holds the same id as the part's messageID, which ties the two rows together.
  void storeImage(const std::string& id, double time, const std::string& caption) {
    Message m;
    m.messageID = id;
    m.chatUserJid = kBob;
    m.senderJid = kBob;
    m.isOutgoing = false;
    m.msgStatus = 5;
    m.messageTime = time;
    m.msgType = "image";
    m.mediaMessage = id;
    MediaMessage part;
    part.messageID = id;
    part.caption = caption;
    part.fileName = id + ".jpg";
    store(part);
    store(m);
  }
  // Each month as "<id>:<link>,..." (links) or "<id>,..." (messages).
  static std::vector<std::string> months(const ResultDict& r) {
    std::vector<std::string> out;
    // data gives null for a type the payload does not have. A result with neither type becomes the
    // line "<no data>", so a missing payload cannot pass for an empty list of months.
    if (const auto* links = r.data<std::vector<std::vector<LinkMessage>>>()) {
      for (const auto& month : *links) {
        std::string line;
        for (const auto& e : month) line += (line.empty() ? "" : ",") + e.chatMessage->messageId + ":" + e.link;
        out.push_back(line);
      }
    } else if (const auto* messages = r.data<std::vector<std::vector<ChatMessage>>>()) {
      for (const auto& month : *messages) {
        std::string line;
        for (const auto& m : month) line += (line.empty() ? "" : ",") + m.messageId;
        out.push_back(line);
      }
    } else {
      out.push_back("<no data>");
    }
    return out;
  }
  // The completion writes to locals by reference and they are read right after the call, so it has
  // to run before getLinkMessageGroupByMonth returns. The count of 1 checks that, and that it did
  // not run twice.
  std::vector<std::string> linkMonths() {
    std::vector<std::string> out;
    int calls = 0;
    ChatManager::getLinkMessageGroupByMonth(kBob, [&](bool ok, std::optional<QorError> e, ResultDict r) {
      ++calls;
      EXPECT_TRUE(ok);
      EXPECT_FALSE(e);
      out = months(r);
    });
    EXPECT_EQ(calls, 1);
    return out;
  }
};

TEST_F(MonthLists, LinksByMonthNewestFirstInTheOrderFound) {
  EXPECT_TRUE(linkMonths().empty()) << "a chat without messages";
  storeText("m1", day(3, 2), "read https://a.example/x");
  storeText("m2", day(5, 1), "two https://b.example/1 https://b.example/2");
  storeText("m3", day(5, 20), "no link here");
  storeText("m4", day(5, 21), "gone https://deleted.example", true);
  storeImage("m5", day(5, 22), "look http://caption.example/p");
  // Messages are stored oldest first, so this order is not the order of storing. Months, and
  // messages within a month, run newest first: m5 of 22 May precedes m2 of 1 May. The links of m2
  // keep their order in the text. m3 has no link and m4 is deleted, and April gets no empty month.
  EXPECT_EQ(linkMonths(), (std::vector<std::string>{
                              "m5:http://caption.example/p,m2:https://b.example/1,m2:https://b.example/2",
                              "m1:https://a.example/x"}));
}

TEST_F(MonthLists, MediaAndDocumentsAnswerEmptyMonthsForAChatWithout) {
  for (auto* op : {&ChatManager::getVideoImageAudioMessageGroupByMonth, &ChatManager::getDocumentMessageGroupByMonth}) {
    // Starts non-empty so that a completion which does not run fails the check below.
    std::vector<std::string> out = {"<not called>"};
    op(kBob, [&](bool ok, std::optional<QorError>, ResultDict r) {
      EXPECT_TRUE(ok);
      out = months(r);
    });
    EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
  }
}

TEST_F(MonthLists, ExportWritesTheFileInsideTheContainerUnderASafeName) {
  int calls = 0;
  ChatDataModel model;
  const auto exportOf = [&](const std::string& jid) {
    calls = 0;
    chat->exportChatConversationToEmail(jid, [&](ChatDataModel m) {
      ++calls;
      model = std::move(m);
    });
    EXPECT_EQ(calls, 1);
  };
  exportOf(kBob);
  EXPECT_EQ(model.subject, "");
  EXPECT_EQ(model.messageContent, "");
  EXPECT_TRUE(model.mediaAttachmentsUrl.empty()) << "an empty chat";

  storeText("m1", day(3, 2), "hello there");
  exportOf(kBob);
  EXPECT_EQ(model.subject, "Quorvane Conversation with Bob");
  EXPECT_EQ(model.messageContent, "Chat history is attached as Quorvane chat with Bob file to this email. ");
  ASSERT_FALSE(model.mediaAttachmentsUrl.empty());
  // A copy, because the next export replaces model and this path is compared again at the end.
  const auto file = model.mediaAttachmentsUrl.back();
  EXPECT_EQ(file.filename(), "Bob.txt");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("hello there"), std::string::npos) << text.str();

  // A peer that names itself like a path gets a file in the container all the same.
  storeContact("evil@chat.example", "../../escape", "");
  // The chat needs a message: an empty one gets no attachment, as the first export of this test
  // shows.
  Message m;
  m.messageID = "e1";
  m.chatUserJid = "evil@chat.example";
  m.senderJid = "evil@chat.example";
  m.msgStatus = 5;
  m.textContent = "hi";
  store(m);
  exportOf("evil@chat.example");
  ASSERT_FALSE(model.mediaAttachmentsUrl.empty());
  EXPECT_EQ(model.mediaAttachmentsUrl.back().filename(), "escape.txt");
  // The file name alone would not reveal a climb to another folder, so the folder is compared with
  // that of Bob's export.
  EXPECT_EQ(model.mediaAttachmentsUrl.back().parent_path(), file.parent_path());
  EXPECT_EQ(model.subject, "Quorvane Conversation with ../../escape") << "the texts keep the name";
}

// ---------------------------------------------------------------- chat tags

class ChatTags : public qortest::ChatOpsTest {
 protected:
  // The tests below count on an empty start: the recommended tags are listed while none is stored,
  // and stored[0] has to be the first tag the test makes.
  void SetUp() override {
    ChatOpsTest::SetUp();
    ChatManager::deleteAllChatTags();
  }
  // Each tag as "<id or -> <name> [<info>] <members, comma-separated> <owner or -><R when recommended>".
  static std::vector<std::string> describe(const std::vector<ChatTagsModel>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) {
      std::string members;
      for (const auto& m : t.memberIdList) members += (members.empty() ? "" : ",") + m;
      // "-" marks an absent value, while an empty string leaves its place blank. A recommended tag
      // with empty id, info, members and owner thus reads " Friends []  R", with one space in
      // front and two after the brackets.
      out.push_back(t.tagId.value_or("-") + " " + t.tagname.value_or("-") + " [" + t.taginfo.value_or("-") + "] " +
                    members + " " + t.currentUserId.value_or("-") + (t.isRecommentedTag ? "R" : ""));
    }
    return out;
  }
  // (ok, error code or 0, the listed tags described).
  std::tuple<bool, int, std::vector<std::string>> list(bool customOnly) {
    // -1 is neither the 0 of success nor a code the tests expect, so a completion that did not run
    // shows up. It has to run during the call, since out is returned right after.
    std::tuple<bool, int, std::vector<std::string>> out{false, -1, {}};
    auto completion = [&](bool ok, std::optional<QorError> e, ResultDict r) {
      std::get<0>(out) = ok;
      std::get<1>(out) = e ? e->code() : 0;
      if (const auto* tags = r.data<std::vector<ChatTagsModel>>()) std::get<2>(out) = describe(*tags);
      if (e) {
        EXPECT_EQ(e->message(), "UNEXPECTED");
        EXPECT_TRUE(r.empty());
      }
    };
    if (customOnly)
      ChatManager::getCustomChatTagsdata(completion);
    else
      ChatManager::getChatTagdata(completion);
    return out;
  }
  static ChatTagsModel tag(std::optional<std::string> id, const std::string& name, std::vector<std::string> members) {
    ChatTagsModel t;
    t.tagId = std::move(id);
    t.tagname = name;
    t.memberIdList = std::move(members);
    return t;
  }
};

TEST_F(ChatTags, Summary) {
  struct Case {
    std::vector<std::string> members;
    std::string text;
  };
  const std::string g1 = "g1@mix.chat.example", g2 = "g2@mix.chat.example";
  // A group is told by the domain after the "@", so a foreign domain, a bare domain and an empty
  // string count as people. A side with zero members is left out, except that an empty list reads
  // "0 People".
  const Case cases[] = {
      {{}, "0 People"},
      {{kBob}, "1 People"},
      {{g1}, "1 Group"},
      {{g1, g2}, "2 Groups"},
      {{kBob, "c@chat.example", "d@chat.example", g1}, "3 People/1 Group"},
      {{kBob, g1, g2}, "1 People/2 Groups"},
      {{"g3@mix.other.example", "mix.chat.example", ""}, "3 People"},  // other domain, no "@", empty
  };
  for (const auto& c : cases) EXPECT_EQ(ChatManager::getChatTagSummary(c.members), c.text) << c.text;
}

TEST_F(ChatTags, CreateUpdateAndList) {
  EXPECT_EQ(list(false), std::make_tuple(true, 0, std::vector<std::string>{" Friends []  R", " Family []  R",
                                                                          " Personal []  R"}))
      << "the recommended tags while none is stored";
  EXPECT_EQ(list(true), std::make_tuple(false, 1000, std::vector<std::string>{}));

  auto work = tag("", "Work", {kBob, kGroup});
  // The flag and the info are set to show that the stored tag does not keep them: its info becomes
  // the summary and the "R" is gone.
  work.isRecommentedTag = true;
  work.taginfo = "ignored";
  std::vector<std::string> answered;
  ChatManager::createOrUpdateChatTagdata(work, [&](bool ok, std::optional<QorError> e, ResultDict r) {
    EXPECT_TRUE(ok);
    EXPECT_FALSE(e);
    ASSERT_TRUE(r.data<ChatTagsModel>());
    answered = describe({*r.data<ChatTagsModel>()});
  });
  // The answer still carries the empty id, so the test has to list the tags to learn the id that
  // was made.
  EXPECT_EQ(answered, (std::vector<std::string>{" Work [ignored] " + kBob + "," + kGroup + " -R"})) << "as passed in";
  auto [ok, code, stored] = list(true);
  ASSERT_EQ(stored.size(), 1u);
  const std::string id = stored[0].substr(0, stored[0].find(' '));
  EXPECT_EQ(id.size(), 8u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::islower(c) || std::isdigit(c); })) << id;
  EXPECT_EQ(stored[0], id + " Work [1 People/1 Group] " + kBob + "," + kGroup + " " + qortest::kMe);

  // An absent id is made like "" ; a known id is replaced in place.
  ChatManager::createOrUpdateChatTagdata(tag(std::nullopt, "Home", {}), nullptr);
  // The id is that of "Work", so two tags remain and "Office" stands first, its summary counted
  // again for one member. The completion may be nullptr.
  ChatManager::createOrUpdateChatTagdata(tag(id, "Office", {kBob}), nullptr);
  std::tie(ok, code, stored) = list(false);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], id + " Office [1 People] " + kBob + " " + qortest::kMe);
  EXPECT_NE(stored[1].rfind("- ", 0), 0u) << "the absent id got one: " << stored[1];
}

TEST_F(ChatTags, DeleteAndReorder) {
  // The ids double as names and have eight characters, which is what substr(0, 8) below relies on.
  for (const auto* id : {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd"})
    ChatManager::createOrUpdateChatTagdata(tag(std::string(id), id, {}), nullptr);
  auto ids = [&] {
    std::vector<std::string> out;
    // Kept in a variable because the loop refers into the tuple; a temporary could be gone before
    // the loop runs.
    const auto listed = list(true);
    for (const auto& line : std::get<2>(listed)) out.push_back(line.substr(0, 8));
    return out;
  };
  qortest::Answers answers;
  answers.call([](auto c) { ChatManager::deleteChatTag(tag(std::nullopt, "x", {}), c); });
  EXPECT_EQ(ids().size(), 4u) << "an absent id deletes nothing";
  answers.call([](auto c) { ChatManager::deleteChatTag(tag("bbbbbbbb", "whatever", {}), c); });
  answers.call([](auto c) { ChatManager::deleteChatTags({"cccccccc", "unknown1"}, c); });
  EXPECT_EQ(ids(), (std::vector<std::string>{"aaaaaaaa", "dddddddd"}));

  std::vector<ChatTagsModel> reversed;
  ChatManager::getCustomChatTagsdata([&](bool, std::optional<QorError>, ResultDict r) {
    reversed = *r.data<std::vector<ChatTagsModel>>();
  });
  std::reverse(reversed.begin(), reversed.end());
  answers.call([&](auto c) { ChatManager::reorderChatTags(reversed, c); });
  EXPECT_EQ(ids(), (std::vector<std::string>{"dddddddd", "aaaaaaaa"}));
  // Three deletions and the reorder give the same line four times: the reorder answers with the
  // deletion text too, and deleting without an id still reports success.
  EXPECT_EQ(answers.take(), (std::vector<std::string>(4, "during ok msg=Chat tag deleted successfully data=-")));

  ChatManager::deleteAllChatTags();
  EXPECT_EQ(std::get<1>(list(true)), 1000);
}

}  // namespace
