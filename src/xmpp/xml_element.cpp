/*
 * Implements a value tree for XML together with its writer, its reader and the conversion from
 * libstrophe stanzas. Text comes in through parse(), which filters the raw markup, lets libstrophe
 * parse it inside a wrapper element and has toElement copy the result, so no library handle stays
 * in the tree. Going out, toXml() and writtenSize() run the same walk over different sinks, which
 * keeps the measured size equal to the written one. Walks over whole trees use a vector of pending
 * nodes as their stack, and pointers held in it depend on child vectors not reallocating
 * meanwhile.
 */
#include "xmpp/xml_element.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "xmpp/strophe_bridge.h"

namespace quorvane {

XmlElement::XmlElement(std::string name, std::string xmlns)
    : name_(std::move(name)), xmlns_(std::move(xmlns)) {}

// Copy, destruction, comparison and printing keep their own stack of pending nodes instead of
// recursing, so a tree of any depth is safe for the thread's stack.

XmlElement XmlElement::shallowCopy() const {
  XmlElement node;
  node.isText_ = isText_;
  node.name_ = name_;
  node.xmlns_ = xmlns_;
  node.attributes_ = attributes_;
  return node;
}

bool XmlElement::sameNode(const XmlElement& other) const {
  return isText_ == other.isText_ && name_ == other.name_ && xmlns_ == other.xmlns_ &&
         attributes_ == other.attributes_ && children_.size() == other.children_.size();
}

XmlElement::XmlElement(const XmlElement& other)
    : isText_(other.isText_), name_(other.name_), xmlns_(other.xmlns_), attributes_(other.attributes_) {
  std::vector<std::pair<const XmlElement*, XmlElement*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->children_.reserve(from->children_.size());  // no reallocation: the pointers below stay valid
    for (const auto& c : from->children_) to->children_.push_back(c.shallowCopy());
    // A childless node is complete after its shallow copy, so only nodes with children go back on
    // the stack.
    for (std::size_t i = 0; i < from->children_.size(); ++i)
      if (!from->children_[i].children_.empty()) pending.emplace_back(&from->children_[i], &to->children_[i]);
  }
}

XmlElement& XmlElement::operator=(const XmlElement& other) {
  // The full copy is made before anything here changes, so `other` may be a descendant of this
  // element, and a copy that throws leaves this element as it was.
  if (this != &other) *this = XmlElement(other);
  return *this;
}

XmlElement& XmlElement::operator=(XmlElement&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside the old children: they go only after its fields are taken.
  std::vector<XmlElement> old = std::move(children_);
  isText_ = other.isText_;
  name_ = std::move(other.name_);
  xmlns_ = std::move(other.xmlns_);
  attributes_ = std::move(other.attributes_);
  children_ = std::move(other.children_);
  return *this;
}

// Descendants are moved into one flat vector, so each node dies without children and its own
// destructor returns at the first line. Nested destructor calls therefore stay shallow however
// deep the tree is.
XmlElement::~XmlElement() {
  if (children_.empty()) return;
  std::vector<XmlElement> pending = std::move(children_);
  while (!pending.empty()) {
    XmlElement node = std::move(pending.back());
    pending.pop_back();
    for (auto& c : node.children_) pending.push_back(std::move(c));
    node.children_.clear();  // moved-from nodes without children
  }
}

bool operator==(const XmlElement& a, const XmlElement& b) {
  std::vector<std::pair<const XmlElement*, const XmlElement*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // sameNode also compares the child counts, which makes the index into y's children below
    // valid. Attributes compare in order, and namespaces as stored, so an inherited namespace
    // differs from the same one written out.
    if (!x->sameNode(*y)) return false;
    for (std::size_t i = 0; i < x->children_.size(); ++i) pending.emplace_back(&x->children_[i], &y->children_[i]);
  }
  return true;
}

std::size_t XmlElement::depth() const {
  if (isText_) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<const XmlElement*, std::size_t>> pending{{this, 1}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level);
    for (const auto& c : node->children_)
      if (!c.isText_) pending.emplace_back(&c, level + 1);
  }
  return deepest;
}

XmlElement XmlElement::textNode(std::string text) {
  XmlElement node;
  node.isText_ = true;
  node.name_ = std::move(text);
  return node;
}

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes_)
    if (key == name) return value;
  return std::nullopt;
}

std::string XmlElement::attributeValue(std::string_view name) const {
  return attribute(name).value_or(std::string());
}

XmlElement& XmlElement::setAttribute(std::string_view name, std::string value) {
  if (name == "xmlns") {
    xmlns_ = std::move(value);
    return *this;
  }
  // An existing attribute is overwritten in place and keeps its position, so names set through
  // here stay unique and the written order stays stable.
  for (auto& [key, v] : attributes_) {
    if (key == name) {
      v = std::move(value);
      return *this;
    }
  }
  attributes_.emplace_back(std::string(name), std::move(value));
  return *this;
}

void XmlElement::removeAttribute(std::string_view name) {
  std::erase_if(attributes_, [&](const auto& kv) { return kv.first == name; });
}

XmlElement& XmlElement::addChild(XmlElement child) {
  children_.push_back(std::move(child));
  return children_.back();
}

XmlElement& XmlElement::addText(std::string text) { return addChild(textNode(std::move(text))); }

void XmlElement::setText(std::string text) {
  // `text` is a separate string by now, so clearing the children cannot destroy it even when the
  // caller took it from one of them.
  children_.clear();
  if (!text.empty()) addText(std::move(text));
}

std::string XmlElement::text() const {
  std::string out;
  for (const auto& c : children_)
    if (c.isText_) out += c.name_;
  return out;
}

std::vector<const XmlElement*> XmlElement::elements(std::string_view name) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children_)
    if (!c.isText_ && (name.empty() || c.name_ == name)) out.push_back(&c);
  return out;
}

const XmlElement* XmlElement::child(std::string_view name) const {
  for (const auto& c : children_)
    if (!c.isText_ && c.name_ == name) return &c;
  return nullptr;
}

std::optional<std::string> XmlElement::childText(std::string_view name) const {
  const XmlElement* c = child(name);
  // Only the first child of that name counts: if it is empty, a later one with text is not
  // consulted.
  if (!c) return std::nullopt;
  std::string t = c->text();
  if (t.empty()) return std::nullopt;
  return t;
}

const XmlElement* XmlElement::child(std::string_view name, std::string_view xmlns) const {
  for (const auto& c : children_)
    if (!c.isText_ && c.name_ == name && namespaceOf(c) == xmlns) return &c;
  return nullptr;
}

XmlElement* XmlElement::mutableChild(std::string_view name) {
  for (auto& c : children_)
    if (!c.isText_ && c.name_ == name) return &c;
  return nullptr;
}

const std::string& XmlElement::namespaceOf(const XmlElement& child) const {
  // The lookup goes up one level only. If this element's own namespace is empty because it
  // inherits too, the answer is empty, not the grandparent's namespace.
  return child.xmlns_.empty() ? xmlns_ : child.xmlns_;
}

namespace {

// Length of the UTF-8 sequence starting at s[i] when it is well formed and allowed in XML 1.0,
// else 0.
std::size_t allowedSequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  // The lead byte gives the length. Bytes 0x80 to 0xC1 get 0, since they are continuation bytes or
  // could only start an overlong form.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  std::uint32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, indexed by length: E0 80 AF decodes to 0x2F, which is below the 0x800
  // that three bytes must reach.
  const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

// Hands `text` to `emit` in pieces, escaped as appendXmlEscaped says.
template <class Emit>
void escapeXml(std::string_view text, bool attribute, Emit&& emit) {
  std::size_t plain = 0;  // the start of the run of characters written as they are
  // Unchanged characters are gathered into runs and emitted only when something interrupts them:
  // "a<b" yields the pieces "a", "&lt;" and "b".
  for (std::size_t i = 0; i < text.size();) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': if (attribute) entity = "&quot;"; break;
      case '\'': if (attribute) entity = "&apos;"; break;
      default: break;
    }
    const std::size_t len = entity ? 0 : allowedSequence(text, i);
    if (len > 0) {
      i += len;
      continue;
    }
    if (i > plain) emit(text.substr(plain, i - plain));
    if (entity) emit(std::string_view(entity));
    // Only one byte is dropped for a bad sequence, and scanning resumes right after it. For the
    // bytes C3 28 the C3 goes and the "(" is kept.
    plain = ++i;  // an entity's character, or a dropped byte
  }
  if (text.size() > plain) emit(text.substr(plain));
}

// Where the element is written: the text itself, or the count of what it would hold.
struct XmlText {
  std::string& out;
  void markup(std::string_view s) { out.append(s); }
  void escaped(std::string_view raw, bool attribute) { appendXmlEscaped(out, raw, attribute); }
};
struct XmlCount {
  XmlElement::WrittenSize size;
  std::size_t textRun = 0;  // character data written since the last tag
  void markup(std::string_view s) {
    size.bytes += s.size();
    textRun = 0;
  }
  void escaped(std::string_view raw, bool attribute) {
    std::size_t n = 0;
    escapeXml(raw, attribute, [&](std::string_view piece) { n += piece.size(); });
    size.bytes += n;
    if (attribute) return;  // inside a tag
    // The run continues over adjacent text nodes because only markup resets it: "ab" followed by a
    // node "<" counts 2 + 4 = 6.
    textRun += n;
    size.longestText = std::max(size.longestText, textRun);
  }
};

// The element's XML text, written to `out` (XmlText or XmlCount).
template <class Out>
void writeXml(const XmlElement& root, Out& out) {
  struct Open {
    const XmlElement* element;
    std::size_t next;      // the next child to print
    std::string_view ns;   // the element's effective namespace
  };
  std::vector<Open> open;
  // Prints a text node or an element's start tag; an element with children stays open.
  const auto start = [&](const XmlElement& el, std::string_view inheritedNs) {
    if (el.isText()) {
      out.escaped(el.name(), false);
      return;
    }
    out.markup("<");
    out.markup(el.name());
    const std::string_view ns = el.xmlns().empty() ? inheritedNs : std::string_view(el.xmlns());
    // A namespace equal to the inherited one is left out, so a parsed tree, where each element
    // carries its effective namespace, does not repeat the declaration at every level.
    if (!el.xmlns().empty() && el.xmlns() != inheritedNs) {
      out.markup(" xmlns=\"");
      out.escaped(el.xmlns(), true);
      out.markup("\"");
    }
    for (const auto& [key, value] : el.attributes()) {
      out.markup(" ");
      out.markup(key);
      out.markup("=\"");
      out.escaped(value, true);
      out.markup("\"");
    }
    if (el.nodes().empty()) {
      out.markup("/>");
      return;
    }
    out.markup(">");
    open.push_back({&el, 0, ns});
  };
  start(root, {});
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next < top.element->nodes().size()) {
      // The index advances before start() runs, because start() may grow the vector and leave
      // `top` dangling.
      const XmlElement& child = top.element->nodes()[top.next++];
      start(child, top.ns);  // may add to `open`: `top` is not used after this
      continue;
    }
    out.markup("</");
    out.markup(top.element->name());
    out.markup(">");
    open.pop_back();
  }
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
  out.reserve(out.size() + text.size());
  escapeXml(text, attribute, [&](std::string_view piece) { out.append(piece); });
}

std::string XmlElement::toXml() const {
  std::string out;
  XmlText text{out};
  writeXml(*this, text);
  return out;
}

XmlElement::WrittenSize XmlElement::writtenSize() const {
  XmlCount count;
  writeXml(*this, count);
  return count.size;
}

namespace {

struct StropheCtx {
  // One context per holder, freed with it; it stays null when libstrophe cannot create one, which
  // parse() checks.
  xmpp_ctx_t* ctx = nullptr;
  StropheCtx() {
    xmppbridge::initializeStrophe();
    ctx = xmpp_ctx_new(nullptr, nullptr);
  }
  ~StropheCtx() {
    if (ctx) xmpp_ctx_free(ctx);
  }
};

// The element text without its XML declaration, or nothing when the text holds anything the
// parser must refuse (a DTD, an entity declaration, a processing instruction, a NUL).
std::optional<std::string_view> acceptedBody(std::string_view xml) {
  // This is a plain substring search, so these words are refused inside comments and CDATA
  // sections too. Escaped text such as "&lt;!DOCTYPE" passes.
  if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos ||
      xml.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::size_t start = xml.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = xml.substr(start);
  // The character after "<?xml" is checked so that another instruction, such as
  // "<?xml-stylesheet", is not taken for the declaration; the "<?" search below then refuses it.
  if (rest.starts_with("<?xml ") || rest.starts_with("<?xml?")) {
    const auto end = rest.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    // The declaration has to go because the body is placed inside a wrapper element, where a
    // declaration is not well formed.
    rest = rest.substr(end + 2);
  }
  if (rest.find("<?") != std::string_view::npos) return std::nullopt;
  return rest;
}

// True when the markup opens more than `limit` elements inside each other. Quoted attribute
// values, comments and CDATA sections are skipped; text the parser would refuse anyway may be
// answered either way.
bool nestsDeeperThan(std::string_view xml, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t i = 0;
  const auto skipPast = [&](std::string_view end) {
    const auto at = xml.find(end, i);
    i = at == std::string_view::npos ? xml.size() : at + end.size();
  };
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      skipPast(">");
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      skipPast(">");
    } else {
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < xml.size(); ++j) {
        const char c = xml[j];
        // Inside quotes a ">" does not end the tag, as in <a b="x>y">, and the other kind of quote
        // is ordinary text.
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // The tag never ends, so the parser is left to refuse the text.
      if (j >= xml.size()) return false;
      // A self-closing element does not raise the depth: with limit 1, <a><b/></a> passes here.
      // The depth check in toElement counts such elements as well.
      if (xml[j - 1] != '/' && ++depth > limit) return true;
      i = j + 1;
    }
  }
  return false;
}

}  // namespace

std::optional<XmlElement> XmlElement::parse(std::string_view xml) {
  const auto body = acceptedBody(xml);
  if (!body || nestsDeeperThan(*body, kMaxElementDepth)) return std::nullopt;
  // libstrophe contexts must not be shared between threads, so each thread keeps its own and
  // reuses it for later calls.
  thread_local StropheCtx holder;
  if (!holder.ctx) return std::nullopt;
  // Wrapped, so that text after the first element is seen and refused.
  const std::string text = "<w>" + std::string(*body) + "</w>";
  // c_str() would cut the text at a NUL, but acceptedBody has already refused any text holding
  // one.
  xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(holder.ctx, text.c_str());
  if (!stanza) return std::nullopt;
  // The wrapper takes depth 1, so the limit is one higher: an element at depth 32 of the body sits
  // at 33 here.
  std::optional<XmlElement> wrapper = xmppbridge::toElement(stanza, kMaxElementDepth + 1);
  // The tree is a deep copy, so the stanza can go now; releasing it before the check also covers
  // the refused case.
  xmpp_stanza_release(stanza);
  if (!wrapper) return std::nullopt;
  std::optional<XmlElement> out;
  // White space around the element is ignored. Other text or a second element, as in <a/><b/>,
  // gives nothing, and so does a body without an element.
  for (auto& node : wrapper->children_) {
    if (node.isText()) {
      if (node.name_.find_first_not_of(" \t\r\n") != std::string::npos) return std::nullopt;
    } else if (out) {
      return std::nullopt;
    } else {
      out = std::move(node);
    }
  }
  return out;
}

namespace xmppbridge {

void initializeStrophe() {
  static std::once_flag once;
  std::call_once(once, [] { xmpp_initialize(); });
}

namespace {

// One node of a stanza without its children; an element without a namespace of its own takes
// `inheritedNs`.
XmlElement nodeOf(xmpp_stanza_t* stanza, std::string_view inheritedNs) {
  if (xmpp_stanza_is_text(stanza)) {
    const char* t = xmpp_stanza_get_text_ptr(stanza);
    return XmlElement::textNode(t ? t : "");
  }
  const char* name = xmpp_stanza_get_name(stanza);
  const char* ns = xmpp_stanza_get_ns(stanza);
  XmlElement el(name ? name : "", ns ? ns : std::string(inheritedNs));
  const int count = xmpp_stanza_get_attribute_count(stanza);
  if (count > 0) {
    // libstrophe fills the array with names and values in turn, so each attribute needs two slots
    // and the loop below steps by two.
    std::vector<const char*> attrs(static_cast<std::size_t>(count) * 2);
    const int filled = xmpp_stanza_get_attributes(stanza, attrs.data(), count * 2);
    for (int i = 0; i + 1 < filled; i += 2) {
      // The namespace was already taken from the stanza above, and it is not kept as an attribute.
      if (!attrs[i] || std::string_view(attrs[i]) == "xmlns") continue;
      el.setAttribute(attrs[i], attrs[i + 1] ? attrs[i + 1] : "");
    }
  }
  return el;
}

}  // namespace

std::optional<XmlElement> toElement(xmpp_stanza_t* stanza, std::size_t maxDepth) {
  XmlElement root = nodeOf(stanza, {});
  struct Pending {
    xmpp_stanza_t* stanza;
    XmlElement* element;
    std::size_t depth;
  };
  std::vector<Pending> pending;
  if (!root.isText()) pending.push_back({stanza, &root, 1});
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    std::vector<xmpp_stanza_t*> children;
    for (xmpp_stanza_t* c = xmpp_stanza_get_children(p.stanza); c; c = xmpp_stanza_get_next(c)) {
      // Checked before any child of this level is converted. Text nodes add no depth, so an
      // element at maxDepth may still hold text.
      if (!xmpp_stanza_is_text(c) && p.depth + 1 > maxDepth) return std::nullopt;
      children.push_back(c);
    }
    auto& nodes = p.element->mutableNodes();
    nodes.reserve(children.size());  // no reallocation: the pointers kept below stay valid
    // Parents are converted before their children, so the parent's namespace is already the
    // effective one and passes down through levels that declare none.
    for (xmpp_stanza_t* c : children) nodes.push_back(nodeOf(c, p.element->xmlns()));
    for (std::size_t i = 0; i < children.size(); ++i)
      if (!nodes[i].isText()) pending.push_back({children[i], &nodes[i], p.depth + 1});
  }
  return root;
}

}  // namespace xmppbridge

}  // namespace quorvane
