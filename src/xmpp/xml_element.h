// The XML element tree of the XMPP layer: every stanza the layer builds, sends, receives or parses
// is an XmlElement. It is our own small value type (copyable, no library handles inside), so a
// stanza can move between queues freely and tests build fixtures without a stream.
//
// - An element has a name, a namespace, attributes in insertion order and child nodes; a child
//   node is an element or a text node.
// - `xmlns` is never an attribute: setAttribute("xmlns", v) sets the namespace, attribute("xmlns")
//   answers nothing and attributes() never lists it.
// - Namespaces: xmlns() is the element's own namespace, or "" when it inherits its parent's.
//   Elements made by parse() and by the stream carry their effective namespace. The lookup by
//   name + namespace compares a child's effective namespace (its own, else its parent's).
// - parse() refuses a document type declaration and entity declarations (anything containing
//   "<!DOCTYPE" or "<!ENTITY"), processing instructions other than the XML declaration, and text
//   that is not one well-formed element.
// - toXml() escapes text and attribute values and drops characters that XML 1.0 does not allow,
//   so no text from a peer or the host can break the stream.
// - Depth: parse() and the stream's conversion refuse an element nested deeper than
//   kMaxElementDepth (no stanza of this system comes near it). A tree built in code may be deeper:
//   copying, destroying, comparing and printing walk it without recursion, so no depth can
//   exhaust the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

class XmlElement {
 public:
  // The deepest element parse() and the stream accept (the root is at depth 1).
  static constexpr std::size_t kMaxElementDepth = 32;

  XmlElement() = default;
  explicit XmlElement(std::string name, std::string xmlns = {});
  XmlElement(const XmlElement& other);
  XmlElement(XmlElement&& other) noexcept = default;
  XmlElement& operator=(const XmlElement& other);
  XmlElement& operator=(XmlElement&& other) noexcept;
  ~XmlElement();
  // A text node.
  static XmlElement textNode(std::string text);

  bool isText() const { return isText_; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& xmlns() const { return xmlns_; }
  void setXmlns(std::string xmlns) { xmlns_ = std::move(xmlns); }

  // ---- attributes ----
  std::optional<std::string> attribute(std::string_view name) const;
  // The attribute's value, or "" when it is absent.
  std::string attributeValue(std::string_view name) const;
  bool hasAttribute(std::string_view name) const { return attribute(name).has_value(); }
  XmlElement& setAttribute(std::string_view name, std::string value);
  void removeAttribute(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

  // ---- children ----
  // Appends a child element (or text node) and returns a reference to the stored copy (valid until
  // the next change of this element's children).
  XmlElement& addChild(XmlElement child);
  XmlElement& addText(std::string text);
  // Replaces all children by one text node (none for the empty text).
  void setText(std::string text);
  // The text of the direct text children, concatenated.
  std::string text() const;
  // Every child node in document order (elements and texts).
  const std::vector<XmlElement>& nodes() const { return children_; }
  std::vector<XmlElement>& mutableNodes() { return children_; }
  // Child elements only; with a name, only those of that name (any namespace).
  std::vector<const XmlElement*> elements(std::string_view name = {}) const;
  // The first child element of that name, in any namespace.
  const XmlElement* child(std::string_view name) const;
  // The text of the first child element of that name; nothing when there is none or its text is
  // empty.
  std::optional<std::string> childText(std::string_view name) const;
  // The first child element of that name whose effective namespace is `xmlns`.
  const XmlElement* child(std::string_view name, std::string_view xmlns) const;
  XmlElement* mutableChild(std::string_view name);
  // The effective namespace of a direct child (its own, else this element's).
  const std::string& namespaceOf(const XmlElement& child) const;

  // ---- text form ----
  std::string toXml() const;
  // What toXml() writes, measured without writing it: its bytes, and the bytes of its longest
  // run of character data between two tags (as written: escaped, the text nodes that follow one
  // another counted as one), the two figures a receiving stream's limits count.
  struct WrittenSize {
    std::size_t bytes = 0;
    std::size_t longestText = 0;
  };
  WrittenSize writtenSize() const;
  // One element from XML text; nothing for malformed text, a DTD or an entity declaration.
  static std::optional<XmlElement> parse(std::string_view xml);

  // The number of element levels from this element down (1 for an element without child
  // elements, 0 for a text node).
  std::size_t depth() const;

  friend bool operator==(const XmlElement& a, const XmlElement& b);

 private:
  // This element's own fields without its children.
  XmlElement shallowCopy() const;
  bool sameNode(const XmlElement& other) const;

  bool isText_ = false;
  std::string name_;   // the text itself for a text node
  std::string xmlns_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::vector<XmlElement> children_;
};

// Appends `text` to `out` with &, <, > (and, when `attribute`, " and ') escaped and every
// character XML 1.0 forbids (C0 controls other than tab, LF, CR; malformed UTF-8) dropped.
void appendXmlEscaped(std::string& out, std::string_view text, bool attribute);

}  // namespace quorvane
