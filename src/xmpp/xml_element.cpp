#include "xmpp/xml_element.h"

#include <memory>
#include <mutex>

#include "xmpp/strophe_bridge.h"

namespace quorvane {

XmlElement::XmlElement(std::string name, std::string xmlns)
    : name_(std::move(name)), xmlns_(std::move(xmlns)) {}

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
  return child.xmlns_.empty() ? xmlns_ : child.xmlns_;
}

namespace {

// Length of the UTF-8 sequence starting at s[i] when it is well formed and allowed in XML 1.0,
// else 0.
std::size_t allowedSequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  std::uint32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': if (attribute) { out += "&quot;"; ++i; continue; } break;
      case '\'': if (attribute) { out += "&apos;"; ++i; continue; } break;
      default: break;
    }
    const std::size_t len = allowedSequence(text, i);
    if (len == 0) {
      ++i;  // dropped
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
}

void XmlElement::write(std::string& out, std::string_view inheritedNs) const {
  if (isText_) {
    appendXmlEscaped(out, name_, false);
    return;
  }
  out += '<';
  out += name_;
  const std::string_view ns = xmlns_.empty() ? inheritedNs : std::string_view(xmlns_);
  if (!xmlns_.empty() && xmlns_ != inheritedNs) {
    out += " xmlns=\"";
    appendXmlEscaped(out, xmlns_, true);
    out += '"';
  }
  for (const auto& [key, value] : attributes_) {
    out += ' ';
    out += key;
    out += "=\"";
    appendXmlEscaped(out, value, true);
    out += '"';
  }
  if (children_.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& c : children_) c.write(out, ns);
  out += "</";
  out += name_;
  out += '>';
}

std::string XmlElement::toXml() const {
  std::string out;
  write(out, {});
  return out;
}

namespace {

struct StropheCtx {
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
  if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos ||
      xml.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::size_t start = xml.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = xml.substr(start);
  if (rest.starts_with("<?xml ") || rest.starts_with("<?xml?")) {
    const auto end = rest.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end + 2);
  }
  if (rest.find("<?") != std::string_view::npos) return std::nullopt;
  return rest;
}

}  // namespace

std::optional<XmlElement> XmlElement::parse(std::string_view xml) {
  const auto body = acceptedBody(xml);
  if (!body) return std::nullopt;
  thread_local StropheCtx holder;
  if (!holder.ctx) return std::nullopt;
  // Wrapped, so that text after the first element is seen and refused.
  const std::string text = "<w>" + std::string(*body) + "</w>";
  xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(holder.ctx, text.c_str());
  if (!stanza) return std::nullopt;
  XmlElement wrapper = xmppbridge::toElement(stanza);
  xmpp_stanza_release(stanza);
  std::optional<XmlElement> out;
  for (auto& node : wrapper.children_) {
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

XmlElement toElement(xmpp_stanza_t* stanza, std::string_view inheritedNs) {
  if (xmpp_stanza_is_text(stanza)) {
    const char* t = xmpp_stanza_get_text_ptr(stanza);
    return XmlElement::textNode(t ? t : "");
  }
  const char* name = xmpp_stanza_get_name(stanza);
  const char* ns = xmpp_stanza_get_ns(stanza);
  XmlElement el(name ? name : "", ns ? ns : std::string(inheritedNs));
  const int count = xmpp_stanza_get_attribute_count(stanza);
  if (count > 0) {
    std::vector<const char*> attrs(static_cast<std::size_t>(count) * 2);
    const int filled = xmpp_stanza_get_attributes(stanza, attrs.data(), count * 2);
    for (int i = 0; i + 1 < filled; i += 2) {
      if (!attrs[i] || std::string_view(attrs[i]) == "xmlns") continue;
      el.setAttribute(attrs[i], attrs[i + 1] ? attrs[i + 1] : "");
    }
  }
  for (xmpp_stanza_t* c = xmpp_stanza_get_children(stanza); c; c = xmpp_stanza_get_next(c))
    el.addChild(toElement(c, el.xmlns()));
  return el;
}

}  // namespace xmppbridge

}  // namespace quorvane
