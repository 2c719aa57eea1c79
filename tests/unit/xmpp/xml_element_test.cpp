#include <gtest/gtest.h>

#include "xmpp/xml_element.h"

namespace {
using quorvane::XmlElement;

TEST(XmlElement, BuildsFindsAndPrints) {
  XmlElement iq("iq", "jabber:client");
  iq.setAttribute("type", "get").setAttribute("id", "a-1").setAttribute("xmlns", "jabber:client");
  auto& query = iq.addChild(XmlElement("query", "jabber:iq:roster"));
  query.addChild(XmlElement("item")).setAttribute("jid", "bob@x");
  iq.addChild(XmlElement("ping", "urn:xmpp:ping"));

  EXPECT_FALSE(iq.attribute("xmlns"));  // namespace is never an attribute
  EXPECT_EQ(iq.attributes().size(), 2u);
  EXPECT_NE(iq.child("query", "jabber:iq:roster"), nullptr);
  EXPECT_EQ(iq.child("query", "vcard-temp"), nullptr);
  EXPECT_NE(iq.child("ping"), nullptr);
  // A child without its own namespace inherits its parent's.
  EXPECT_NE(iq.child("query")->child("item", "jabber:iq:roster"), nullptr);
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
  auto again = XmlElement::parse(el->toXml());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->child("body")->text(), "x & <y>");
  EXPECT_EQ(again->child("received", "urn:xmpp:receipts")->attributeValue("id"), "m1");
}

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
  m.addChild(XmlElement("body")).setText(std::string("ok\x01\x1f</body><x>\xff\xc0\xaf\t\xc3\xa9", 20));
  const std::string xml = m.toXml();
  EXPECT_EQ(xml, "<message to=\"a&quot;&apos;&lt;&gt;&amp;b\"><body>ok&lt;/body&gt;&lt;x&gt;\t\xc3\xa9</body></message>");
  auto back = XmlElement::parse(xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attributeValue("to"), "a\"'<>&b");
}

}  // namespace
