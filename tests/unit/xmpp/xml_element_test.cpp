/*
 * Exercises XML trees from both ends: built in code and printed, or parsed from text and searched.
 * Several tests send the printed form back through the parser, so escaping and namespaces must
 * survive the round trip. Parsing is strict about markup and nesting depth, while trees built in
 * code may be far deeper than the parser accepts. The last test ties the size measured on a tree
 * to the bytes that printing it produces.
 */
#include <gtest/gtest.h>

#include "xmpp/xml_element.h"

namespace {
using quorvane::XmlElement;

TEST(XmlElement, BuildsFindsAndPrints) {
  XmlElement iq("iq", "jabber:client");
  // setAttribute returns the element, so calls chain. The "xmlns" entry is not stored among the
  // attributes, which leaves the two counted below.
  iq.setAttribute("type", "get").setAttribute("id", "a-1").setAttribute("xmlns", "jabber:client");
  // addChild returns the stored child, so the item added through this reference ends up inside iq.
  auto& query = iq.addChild(XmlElement("query", "jabber:iq:roster"));
  query.addChild(XmlElement("item")).setAttribute("jid", "bob@x");
  iq.addChild(XmlElement("ping", "urn:xmpp:ping"));

  EXPECT_FALSE(iq.attribute("xmlns"));  // namespace is never an attribute
  EXPECT_EQ(iq.attributes().size(), 2u);
  EXPECT_NE(iq.child("query", "jabber:iq:roster"), nullptr);
  EXPECT_EQ(iq.child("query", "vcard-temp"), nullptr);
  // A lookup without a namespace matches on the name alone; with one, both must match.
  EXPECT_NE(iq.child("ping"), nullptr);
  // A child without its own namespace inherits its parent's.
  EXPECT_NE(iq.child("query")->child("item", "jabber:iq:roster"), nullptr);
  // The namespace is printed first, then the attributes in the order they were set. The item
  // prints no xmlns because it inherits that of query, and an element without content closes
  // itself.
  EXPECT_EQ(iq.toXml(),
            "<iq xmlns=\"jabber:client\" type=\"get\" id=\"a-1\"><query xmlns=\"jabber:iq:roster\">"
            "<item jid=\"bob@x\"/></query><ping xmlns=\"urn:xmpp:ping\"/></iq>");
}

TEST(XmlElement, ParsesWithEffectiveNamespacesAndRoundTrips) {
  auto el = XmlElement::parse(
      "<message xmlns='jabber:client' to='a@b' type='chat'><body>x &amp; &lt;y&gt;</body>"
      "<received xmlns='urn:xmpp:receipts' id='m1'/></message>");
  ASSERT_TRUE(el);
  EXPECT_EQ(el->name(), "message");
  EXPECT_EQ(el->xmlns(), "jabber:client");
  EXPECT_EQ(el->child("body")->text(), "x & <y>");
  EXPECT_EQ(el->child("body")->xmlns(), "jabber:client");
  EXPECT_EQ(el->child("received", "urn:xmpp:receipts")->attributeValue("id"), "m1");
  // The decoded "&" and "<" must be escaped again when printed, or this second parse would fail.
  auto again = XmlElement::parse(el->toXml());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->child("body")->text(), "x & <y>");
  EXPECT_EQ(again->child("received", "urn:xmpp:receipts")->attributeValue("id"), "m1");
}

// Declarations and processing instructions are refused even where the XML is well formed, so no
// entity defined by the text is ever expanded. The plain XML declaration at the end is the one
// exception shown.
TEST(XmlElement, RefusesHostileOrMalformedText) {
  const char* cases[] = {
      "<!DOCTYPE m [<!ENTITY a 'aaaa'>]><m>&a;</m>",
      "<m><!ENTITY x 'y'></m>",
      "<?xml version='1.0'?><?evil thing?><m/>",
      "<m>&undefined;</m>",
      "<m><n></m>",
      "",
      "just text",
      "<a/><b/>",
  };
  for (const char* c : cases) EXPECT_FALSE(XmlElement::parse(c)) << c;
  EXPECT_TRUE(XmlElement::parse("<?xml version='1.0'?><m/>"));
}

TEST(XmlElement, PrintingEscapesAndDropsCharactersXmlForbids) {
  XmlElement m("message");
  m.setAttribute("to", "a\"'<>&b");
  // The length of 20 takes in every byte of the literal. Printing drops the controls 01 and 1F,
  // the byte FF, which UTF-8 never uses, and C0 AF, an overlong form of "/". The tab and the two
  // bytes of "é" stay.
  m.addChild(XmlElement("body")).setText(std::string("ok\x01\x1f</body><x>\xff\xc0\xaf\t\xc3\xa9", 20));
  const std::string xml = m.toXml();
  EXPECT_EQ(xml, "<message to=\"a&quot;&apos;&lt;&gt;&amp;b\"><body>ok&lt;/body&gt;&lt;x&gt;\t\xc3\xa9</body></message>");
  auto back = XmlElement::parse(xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attributeValue("to"), "a\"'<>&b");
}

// Nesting: text deeper than the limit is refused however its markup hides the depth; a tree of any
// depth built in code is copied, compared, printed and destroyed without recursion.
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  // nested(2, "<a>", "</a>") gives "<a><a></a></a>". Passing an empty string for one part yields
  // only the other half.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(XmlElement, ParseRefusesNestingDeeperThanTheLimit) {
  const std::size_t limit = XmlElement::kMaxElementDepth;
  struct Case {
    const char* name;
    std::string xml;
    bool accepted;
  };
  // The limit itself is still accepted. A depth count that took the quoted "/>" or the commented
  // "</a>" for real markup would come out too low and let the text through, while the forty
  // self-closed siblings all sit at level two.
  const Case cases[] = {
      {"atTheLimit", nested(limit, "<a>", "</a>"), true},
      {"oneDeeper", nested(limit + 1, "<a>", "</a>"), false},
      {"thirtyThousand", nested(30000, "<a>", "</a>"), false},
      {"quotedCloseInAttributes", nested(limit + 1, "<a x='/>' y=\"/>\">", "</a>"), false},
      {"commentsBetween", nested(limit + 1, "<a><!-- </a> -->", "</a>"), false},
      {"selfClosedSiblingsDoNotNest", "<r>" + nested(40, "<b/>", "") + "</r>", true},
  };
  for (const auto& c : cases) {
    const auto parsed = XmlElement::parse(c.xml);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    if (parsed && std::string(c.name) == "atTheLimit") {
      EXPECT_EQ(parsed->depth(), limit);
    }
  }
}

TEST(XmlElement, DeepTreesAreCopiedComparedPrintedAndDestroyedWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  XmlElement root("a");
  XmlElement* tip = &root;
  // Starts at 1 because the root is already the first level. Descending through the returned
  // reference avoids walking the tree for each new level.
  for (std::size_t i = 1; i < kDepth; ++i) tip = &tip->addChild(XmlElement("a"));
  tip->addText("end");
  EXPECT_EQ(root.depth(), kDepth);

  XmlElement copy = root;
  EXPECT_TRUE(copy == root);
  // Changes only the original's deepest text, so the comparison has to reach the last level to see
  // a difference, and the copy must own its nodes to keep "end".
  tip->setText("changed");
  EXPECT_FALSE(copy == root);

  const std::string text = copy.toXml();
  // The innermost element holds text and so gets a start tag and an end tag instead of closing
  // itself: kDepth - 1 openings, "<a>end", then kDepth closings.
  EXPECT_EQ(text, nested(kDepth - 1, "<a>", "") + "<a>end" + nested(kDepth, "", "</a>"));

  XmlElement assigned("b");
  assigned = copy;
  EXPECT_EQ(assigned.depth(), kDepth);
  // Moving a subtree over its own root leaves a sound tree.
  assigned = std::move(assigned.mutableNodes()[0]);
  EXPECT_EQ(assigned.depth(), kDepth - 1);
}

}  // namespace

// The measure of a stanza agrees with what is written, byte for byte: the whole, and the longest
// run of character data (escaped; text nodes that follow one another are one run on the wire).
TEST(XmlElement, WrittenSizeIsTheSizeOfWhatIsWritten) {
  // The attribute is longer than some of the texts, which shows that attribute values do not count
  // as character data. The "ab" in x sets a floor of 2 for the longest run.
  const auto withText = [](std::vector<std::string> texts) {
    XmlElement m("message", "jabber:client");
    m.setAttribute("to", "a&b\"c'<d>");
    auto& body = m.addChild(XmlElement("body"));
    for (auto& t : texts) body.addText(std::move(t));
    m.addChild(XmlElement("x", "urn:x")).addText("ab");
    return m;
  };
  struct Case {
    const char* name;
    XmlElement element;
    std::size_t longestText;
  };
  // In the escaped case four plain letters, "&amp;" (5), "&lt;" (4), "&gt;" (4) and the three
  // characters "e' make 20. The literals are split after \x01 and \xff so that the next letter is
  // not read as another hex digit.
  const Case cases[] = {
      {"no text", XmlElement("presence"), 0},
      {"plain", withText({"hello"}), 5},
      {"escaped", withText({"a&b<c>d\"e'"}), 4 + 5 + 4 + 4 + 3},  // " and ' stay in text
      {"forbidden characters dropped", withText({std::string("a\x01" "b\xff" "c", 5)}), 3},
      {"multibyte", withText({"\u00e9\u20ac\U0001F600"}), 2 + 3 + 4},
      {"text nodes one after another are one run", withText({"abc", "&", "de"}), 3 + 5 + 2},
      {"the other element's text is longer", withText({"a"}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = c.element.writtenSize();
    EXPECT_EQ(size.bytes, c.element.toXml().size());
    EXPECT_EQ(size.longestText, c.longestText);
  }
}
