// The stream's byte scanner: every byte limit is found at its first byte past the limit (a stanza
// past one is skipped to its end, anything else is a fault), and every element past the depth or
// children limit is left out whole (its stanza skipped like any other past a byte limit), whatever
// the markup around it (attribute values, comments, CDATA, declarations, stream restarts), and in
// whatever pieces the bytes arrive.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xmpp/xml_element.h"
#include "xmpp/xml_stream_limits.h"
#include "xmpp/xml_stream_scanner.h"

namespace {
using namespace quorvane;
using Fault = XmlStreamScanner::Fault;
namespace limits = xml_stream_limits;

const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' version='1.0'>";

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct ScanCase {
  const char* name;
  std::string stream;  // after the stream header
  Fault fault;
  std::vector<Fault> skipped = {};  // the stanzas reported skipped, in order
};

// A stanza that is skipped is followed to its end this far; past it the stream ends.
const std::size_t kPastSkipping = limits::kMaxSkippedStanzaBytes + 1;

// A message of exactly `size` bytes, no text node past its limit.
std::string stanzaOfSize(std::size_t size) {
  const std::string chunk = "<b>" + std::string(1000, 'x') + "</b>";
  const std::size_t frame = std::string("<message></message><b></b>").size();
  const std::size_t chunks = (size - frame) / chunk.size();
  return "<message>" + repeat(chunk, chunks) + "<b>" + std::string(size - frame - chunks * chunk.size(), 'x') +
         "</b></message>";
}

const ScanCase kCases[] = {
    {"OrdinaryStanzas",
     "<message to='a@b' id='1'><body>hi &amp; bye</body></message>\n <iq type='result' id='2'/> "
     "<presence><status><![CDATA[<not markup>]]></status><!-- <a><a> --></presence>",
     Fault::none},
    {"DeepestAllowed", repeat("<a>", limits::kMaxDepth) + repeat("</a>", limits::kMaxDepth), Fault::none},
    {"DeeperLevelsAreLeftOutNotAFault", repeat("<a>", limits::kMaxDepth + 1000), Fault::none},
    // A stanza with elements left out is skipped past the stanza limit like any other: followed
    // to its end (a finished one goes no further) or to the skipped stanza's limit.
    {"UnclosedNestingIsFollowedPastTheStanzaLimit", repeat("<a>", 400'000), Fault::none},
    {"NestingPastTheStanzaLimitIsSkipped", repeat("<a>", 400'000) + repeat("</a>", 400'000) + "<iq/>", Fault::none,
     {Fault::stanzaTooLarge}},
    {"DeepStanzaWithinTheStanzaLimitIsTrimmed", repeat("<a>", 100'000) + repeat("</a>", 100'000) + "<iq/>",
     Fault::none},
    {"TextPastItsLimitBesideALeftOutElementIsSkipped",
     "<message>" + repeat("<a>", limits::kMaxDepth + 10) + repeat("</a>", limits::kMaxDepth + 10) + "<body>" +
         std::string(limits::kMaxTextBytes + 1, 'x') + "</body></message><iq/>",
     Fault::none, {Fault::textTooLarge}},
    {"TextInALeftOutElementPastItsLimitIsSkipped",
     "<message>" + repeat("<a>", limits::kMaxDepth + 10) + std::string(limits::kMaxStanzaBytes, 'x') +
         repeat("</a>", limits::kMaxDepth + 10) + "</message><iq/>",
     Fault::none, {Fault::textTooLarge}},
    {"UnclosedNestingWithoutEnd", repeat("<a>", kPastSkipping / 3 + 1), Fault::stanzaTooLarge},
    {"MarkupInAttributeValuesIsNotNesting",
     "<message a='" + repeat("<a>", 1000) + "' b=\"" + repeat("<b>", 1000) + "\"/>", Fault::none},
    {"MarkupInCommentsAndCdataIsNotNesting",
     "<message><!--" + repeat("<a>", 1000) + "--><body><![CDATA[" + repeat("<a>", 1000) + "]]></body></message>",
     Fault::none},
    {"DeclarationWithSubset", "<!DOCTYPE m [<!ENTITY e '>>'>]><message/>", Fault::none},
    {"StreamRestartIsNotNesting", repeat("<stream:features/><?xml version='1.0'?>" + kHeader.substr(21), 300) +
                                      "<message/>",
     Fault::none},
    {"NearlyLargestStanza", "<message>" + repeat("<b>" + std::string(1000, 'x') + "</b>", 1040) + "</message>",
     Fault::none},
    {"LargestStanza", stanzaOfSize(limits::kMaxStanzaBytes) + "<iq/>", Fault::none},
    {"OneBytePastTheLargestStanza", stanzaOfSize(limits::kMaxStanzaBytes + 1) + "<iq/>", Fault::none,
     {Fault::stanzaTooLarge}},
    {"StanzaTooLargeIsSkipped",
     "<message>" + repeat("<b>" + std::string(1000, 'x') + "</b>", 1100) + "</message><iq/>", Fault::none,
     {Fault::stanzaTooLarge}},
    {"LongAttributeValueIsSkipped", "<message a='" + std::string(limits::kMaxStanzaBytes + 1, 'x') + "'/>",
     Fault::none, {Fault::stanzaTooLarge}},
    {"LongStartTagIsSkipped", "<message to='a@b'" + std::string(limits::kMaxStanzaBytes, ' ') + "/><m/>",
     Fault::none, {Fault::stanzaTooLarge}},
    {"LongEndTagIsSkipped", "<message></message" + std::string(limits::kMaxStanzaBytes, ' ') + ">", Fault::none,
     {Fault::stanzaTooLarge}},
    {"EndlessAttributeValue", "<message a='" + std::string(kPastSkipping, 'x'), Fault::stanzaTooLarge},
    {"EndlessCommentBetweenStanzas", "<!--" + std::string(limits::kMaxStanzaBytes + 1, 'x'), Fault::stanzaTooLarge},
    {"LargestTextNode", "<message><body>" + std::string(limits::kMaxTextBytes, 'x') + "</body></message>",
     Fault::none},
    {"TextNodeTooLargeIsSkipped",
     "<message><body>" + std::string(limits::kMaxTextBytes + 1, 'x') + "</body></message><message/>", Fault::none,
     {Fault::textTooLarge}},
    {"CdataCountsAsText",
     "<message><body><![CDATA[" + std::string(limits::kMaxTextBytes + 1, 'x') + "]]></body></message>", Fault::none,
     {Fault::textTooLarge}},
    {"SkippedOneByOne",
     "<a>" + std::string(limits::kMaxTextBytes + 1, 'x') + "</a><b/><c>" + repeat("<d>" + std::string(1000, 'y') + "</d>", 1100) + "</c>",
     Fault::none, {Fault::textTooLarge, Fault::stanzaTooLarge}},
    {"TextWithoutEnd", "<message><body>" + std::string(kPastSkipping, 'x'), Fault::stanzaTooLarge},
    {"TextBetweenStanzasIsNotCounted", std::string(limits::kMaxStanzaBytes + 1, ' ') + "<message/>", Fault::none},
    {"MostChildren", "<query>" + repeat("<item/>", limits::kMaxChildren) + "</query>", Fault::none},
    {"MoreChildrenAreLeftOutNotAFault", "<query>" + repeat("<b/>", limits::kMaxChildren + 1), Fault::none},
    {"SiblingsPastTheStanzaLimitAreSkipped", "<message>" + repeat("<b/>", 2'000'000) + "</message><iq/>", Fault::none,
     {Fault::stanzaTooLarge}},
    {"OpenSiblingsAreFollowedPastTheStanzaLimit", "<message>" + repeat("<b/>", 2'000'000), Fault::none},
    {"SiblingsWithinTheStanzaLimitAreTrimmed", "<message>" + repeat("<b/>", 200'000) + "</message><iq/>",
     Fault::none},
    {"EndlessSiblings", "<message>" + repeat("<b/>", kPastSkipping / 4 + 1), Fault::stanzaTooLarge},
    {"ChildrenCountPerParent",
     "<query>" + repeat("<item>" + repeat("<g/>", 10) + "</item>", limits::kMaxChildren) + "</query>", Fault::none},
};

class XmlStreamScannerCases : public ::testing::TestWithParam<ScanCase> {};

// Feeds `bytes` a step at a time; the stanzas reported skipped are added to `skipped`.
void feedSteps(XmlStreamScanner& scanner, std::string_view bytes, std::vector<Fault>& skipped) {
  while (!bytes.empty() && scanner.fault() == Fault::none) {
    const auto step = scanner.scan(bytes);
    if (step.stanzaEnded && step.skipped != Fault::none) skipped.push_back(step.skipped);
    bytes.remove_prefix(step.consumed);
  }
}

TEST_P(XmlStreamScannerCases, FindsTheFaultWholeAndInPieces) {
  const ScanCase& c = GetParam();
  const std::string stream = kHeader + c.stream;
  XmlStreamScanner whole;
  std::vector<Fault> skipped;
  feedSteps(whole, stream, skipped);
  EXPECT_EQ(whole.fault(), c.fault) << toString(whole.fault());
  EXPECT_EQ(skipped, c.skipped);
  // Pieces of 7 bytes: every construct is cut somewhere.
  XmlStreamScanner pieces;
  skipped.clear();
  for (std::size_t at = 0; at < stream.size() && pieces.fault() == Fault::none; at += 7)
    feedSteps(pieces, std::string_view(stream).substr(at, 7), skipped);
  EXPECT_EQ(pieces.fault(), c.fault) << toString(pieces.fault());
  EXPECT_EQ(skipped, c.skipped) << "in pieces";
}

INSTANTIATE_TEST_SUITE_P(Streams, XmlStreamScannerCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlStreamScanner, StopsAtTheEndOfEachStanzaAndAtTheFault) {
  XmlStreamScanner scanner;
  const std::string big(limits::kMaxTextBytes + 5, 'x');
  const std::string stream = kHeader + "<stream:features><starttls/></stream:features> <proceed/><m>" + big +
                             "</m><n/><!--" + std::string(limits::kMaxStanzaBytes + 5, 'c');
  std::string_view rest = stream;
  std::vector<std::string> units;
  std::vector<std::string> kept;  // what was kept of each unit
  std::string keptNow;
  while (!rest.empty() && scanner.fault() == Fault::none) {
    const auto step = scanner.scan(rest, &keptNow);
    if (step.stanzaEnded) {
      units.emplace_back(rest.substr(0, step.consumed));
      kept.push_back(step.skipped == Fault::none ? keptNow : "skipped " + scanner.stanzaName() + ": " +
                                                                 toString(step.skipped));
      keptNow.clear();
    }
    rest.remove_prefix(step.consumed);
  }
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[0], "<?xml version='1.0'?>");
  EXPECT_EQ(units[2], "<stream:features><starttls/></stream:features>");
  EXPECT_EQ(units[3], " <proceed/>");
  EXPECT_EQ(kept[3], " <proceed/>");
  // The stanza past the text limit is reported skipped at its end; the next one comes whole.
  EXPECT_EQ(units[4], "<m>" + big + "</m>");
  EXPECT_EQ(kept[4], "skipped m: text node too large");
  EXPECT_EQ(kept[5], "<n/>");
  // Markup between stanzas past the limit is a fault, at the first byte past the limit: the
  // bytes before it passed.
  EXPECT_EQ(scanner.fault(), Fault::stanzaTooLarge);
  EXPECT_EQ(rest.size(), 9u);  // "<!--" counts
}

// Whitespace may go to the parser only between two stanzas of an open stream: never inside a tag,
// an attribute value, a text, a comment or CDATA, nor before the stream is open or after it ended;
// the same whether the bytes came whole or one at a time.
TEST(XmlStreamScanner, TellsWhereTheStreamStandsBetweenTwoStanzas) {
  const struct {
    std::string bytes;
    bool between;
  } cases[] = {
      {"", false},
      {"<?xml version='1.0'?>", false},
      {kHeader, true},
      {kHeader + "<message", false},
      {kHeader + "<message to='a>b'", false},
      {kHeader + "<message><body>a", false},
      {kHeader + "<message><body>a</body>", false},
      {kHeader + "<message><body>a</body></message>", true},
      {kHeader + "<message/> \n ", true},
      {kHeader + "<!-- a comment", false},
      {kHeader + "<!-- a comment -->", true},
      {kHeader + "<m><![CDATA[ <x> ]]>", false},
      {kHeader + "<success/><stream:stream xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>", true},
      {kHeader + "<message/></stream:stream>", false},
      {kHeader + "<m>" + std::string(limits::kMaxTextBytes + 1, 'x'), false},  // a stanza being skipped
      {kHeader + "<m>" + std::string(limits::kMaxTextBytes + 1, 'x') + "</m>", true},  // skipped to its end
      {kHeader + "<!--" + std::string(limits::kMaxStanzaBytes + 1, 'x') + "-->", false},  // a fault
  };
  for (const auto& c : cases) {
    XmlStreamScanner whole;
    whole.feed(c.bytes);
    EXPECT_EQ(whole.betweenStanzas(), c.between) << c.bytes.substr(0, 200);
    XmlStreamScanner pieces;
    for (const char byte : c.bytes) pieces.feed(std::string_view(&byte, 1));
    EXPECT_EQ(pieces.betweenStanzas(), c.between) << "byte by byte: " << c.bytes.substr(0, 200);
  }
}

// Where a byte limit is found, whatever markup reaches it (runs of small elements, attribute values
// of nested tags, character data after nested tags): at the first byte past it, with every byte
// before it kept and none after it until the stanza has ended; the stanza is reported skipped for
// that limit and the next one is kept whole; whole and in pieces.
TEST(XmlStreamScanner, FindsEachByteLimitAtItsFirstBytePast) {
  struct Case {
    const char* name;
    std::string stream;    // after the stream header
    std::size_t countFrom; // where the limited bytes begin, in `stream`
    std::size_t limit;
    Fault fault;
    std::string close;     // ends the stanza
  };
  const std::string next = "<iq type='get' id='next'/>";
  const std::string text = std::string(limits::kMaxTextBytes + 9, 'x');
  const Case cases[] = {
      {"SmallElements", "<message>" + repeat("<g>" + repeat("<b x='1'>xxxxxxx</b><e/>", 100) + "</g>", 500), 0,
       limits::kMaxStanzaBytes, Fault::stanzaTooLarge, "</message>"},
      {"AttributeValuesOfNestedTags", "<message><a>" + repeat("<b x='" + std::string(999, 'v') + "'/>", 1100), 0,
       limits::kMaxStanzaBytes, Fault::stanzaTooLarge, "</a></message>"},
      {"TextAfterNestedTags", "<message><a><b/>" + text, 16, limits::kMaxTextBytes, Fault::textTooLarge,
       "</a></message>"},
      {"TextAfterAnEndTag", "<message><a><c y='>'></c>" + text, 25, limits::kMaxTextBytes, Fault::textTooLarge,
       "</a></message>"},
      // Finished stanzas with elements left out: past the children limit (a roster of 9,000
      // items, 1.13 MB) and past the depth limit.
      {"ChildrenPastTheirLimit", "<message>" + repeat("<x>" + std::string(118, 'p') + "</x>", 9000), 0,
       limits::kMaxStanzaBytes, Fault::stanzaTooLarge, "</message>"},
      {"ElementsPastTheDepthLimit",
       "<message>" + repeat("<a>", limits::kMaxDepth + 44) + repeat("<b>" + std::string(993, 'x') + "</b>", 1100),
       0, limits::kMaxStanzaBytes, Fault::stanzaTooLarge, repeat("</a>", limits::kMaxDepth + 44) + "</message>"},
  };
  for (const Case& c : cases) {
    const std::string stream = kHeader + c.stream;
    const std::size_t expected = kHeader.size() + c.countFrom + c.limit;
    ASSERT_LT(expected, stream.size()) << c.name;
    const std::string whole = stream + c.close + next;
    for (const std::size_t piece : {whole.size(), std::size_t{7}, std::size_t{4093}}) {
      XmlStreamScanner scanner;
      std::string kept;
      std::optional<std::string> keptBeforeEnd;  // when the skipped stanza ended
      Fault skipped = Fault::none;
      for (std::size_t from = 0; from < whole.size() && scanner.fault() == Fault::none; from += piece) {
        std::string_view rest = std::string_view(whole).substr(from, piece);
        while (!rest.empty() && scanner.fault() == Fault::none) {
          const auto step = scanner.scan(rest, &kept);
          rest.remove_prefix(step.consumed);
          if (step.stanzaEnded && step.skipped != Fault::none) {
            skipped = step.skipped;
            keptBeforeEnd = kept;
          }
        }
      }
      EXPECT_EQ(scanner.fault(), Fault::none) << c.name << " in pieces of " << piece;
      EXPECT_EQ(skipped, c.fault) << c.name << " in pieces of " << piece;
      ASSERT_TRUE(keptBeforeEnd) << c.name;
      // Nothing past the limit was kept (the caller drops the rest it kept of the stanza).
      EXPECT_TRUE(keptBeforeEnd->size() <= expected && stream.starts_with(*keptBeforeEnd))
          << c.name << " in pieces of " << piece << ": " << keptBeforeEnd->size();
      EXPECT_TRUE(kept == *keptBeforeEnd + next) << c.name << " in pieces of " << piece;
    }
    // Past the limit and before its end the stanza is being skipped (the caller lets go of what
    // it held of it), and no longer once it has ended.
    XmlStreamScanner scanner;
    EXPECT_EQ(scanner.feed(stream), Fault::none) << c.name;
    EXPECT_TRUE(scanner.skipping()) << c.name;
    scanner.feed(c.close + next);
    EXPECT_FALSE(scanner.skipping()) << c.name;
    EXPECT_EQ(scanner.fault(), Fault::none) << c.name;
  }
}

// A "/" inside a start tag ends it empty only right before its ">"; whole or in pieces.
TEST(XmlStreamScanner, TellsAnEmptyElementFromASlashInsideItsTag) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"<message a='1' / b>", 2}, {"<message / >", 2}, {"<message a='1' b='2'/>", 1}, {"<message><b x='/' / y>", 3},
      {"<message><b x='/' y='1' />", 2}, {"<message></message >", 1}};
  for (const auto& [stanza, open] : cases) {
    const std::string stream = kHeader + stanza;
    for (const std::size_t piece : {stream.size(), std::size_t{1}}) {
      XmlStreamScanner scanner;
      for (std::size_t at = 0; at < stream.size(); at += piece) scanner.feed(std::string_view(stream).substr(at, piece));
      EXPECT_EQ(scanner.openElements(), open) << stanza << " in pieces of " << piece;
    }
  }
}

// What the parser gets: the stream with every element past a limit left out, start tag to end tag.
struct LeftOutCase {
  const char* name;
  std::string stream;  // after the stream header
  std::string kept;
};

const std::string kDeepest = repeat("<a>", limits::kMaxDepth);
const std::string kClosing = repeat("</a>", limits::kMaxDepth);
const std::string kMostChildren = repeat("<i/>", limits::kMaxChildren);

const LeftOutCase kLeftOut[] = {
    {"NothingPastALimit", "<message id='1'><body>a &lt; b</body></message> ", "<message id='1'><body>a &lt; b</body></message> "},
    {"AnElementOneLevelTooDeep", kDeepest + "<b x='>'><c/>inside<!-- </b> --></b>after" + kClosing,
     kDeepest + "after" + kClosing},
    {"AnEmptyElementTooDeep", kDeepest + "<b/><![CDATA[<kept>]]>" + kClosing, kDeepest + "<![CDATA[<kept>]]>" + kClosing},
    {"ThirtyThousandLevels", "<message><body>deep</body>" + repeat("<a>", 30000) + repeat("</a>", 30000) +
                                 "</message><message id='next'/>",
     "<message><body>deep</body>" + repeat("<a>", limits::kMaxDepth - 1) + repeat("</a>", limits::kMaxDepth - 1) +
         "</message><message id='next'/>"},
    {"ChildrenPastTheLimit", "<q>" + kMostChildren + "<i>x<y/></i><i/></q><q><i/></q>",
     "<q>" + kMostChildren + "</q><q><i/></q>"},
};

class XmlStreamScannerLeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(XmlStreamScannerLeftOut, KeepsTheRestWholeAndInPieces) {
  const LeftOutCase& c = GetParam();
  const std::string stream = kHeader + c.stream;
  for (const std::size_t piece : {stream.size(), std::size_t{7}, std::size_t{1}}) {
    XmlStreamScanner scanner;
    std::string kept;
    for (std::size_t at = 0; at < stream.size(); at += piece) scanner.feed(std::string_view(stream).substr(at, piece), &kept);
    EXPECT_EQ(scanner.fault(), Fault::none) << piece;
    EXPECT_TRUE(kept == kHeader + c.kept) << "pieces of " << piece << ": " << kept.size() << " bytes kept, "
                                          << (kHeader + c.kept).size() << " expected";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, XmlStreamScannerLeftOut, ::testing::ValuesIn(kLeftOut),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The sending side's measure and the receiving side's scanner agree at the text limit, escaped
// characters included: a message whose text is the limit as written is kept, one byte more is
// skipped.
TEST(XmlStreamScanner, AgreesWithTheWrittenSizeOfAStanzaAtTheTextLimit) {
  for (const std::size_t extra : {0, 1}) {
    for (const char* escaped : {"", "&", "<"}) {
      SCOPED_TRACE(std::string("escaped '") + escaped + "', " + std::to_string(extra) + " over");
      const std::size_t entities = *escaped ? 1000 : 0;
      const std::size_t entityBytes = *escaped == '&' ? 5 : 4;
      XmlElement message("message");
      message.setAttribute("to", "bob@chat.example");
      message.addChild(XmlElement("body"))
          .addText(repeat(escaped, entities) +
                   std::string(limits::kMaxTextBytes - entities * entityBytes + extra, 'x'));
      ASSERT_EQ(message.writtenSize().longestText, limits::kMaxTextBytes + extra);
      XmlStreamScanner scanner;
      std::string_view rest;
      const std::string stream = kHeader + message.toXml();
      rest = stream;
      XmlStreamScanner::Step step;
      int ends = 0;
      while (!rest.empty() && ends < 3) {  // the declaration, the stream header, the message
        step = scanner.scan(rest);
        rest.remove_prefix(step.consumed);
        ends += step.stanzaEnded ? 1 : 0;
      }
      EXPECT_EQ(ends, 3);
      EXPECT_EQ(step.skipped, extra ? Fault::textTooLarge : Fault::none);
    }
  }
}
