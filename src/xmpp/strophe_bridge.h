// Conversion between libstrophe's stanzas and XmlElement. Only the XMPP layer's own files use it;
// libstrophe is not thread-safe, so a stanza is only touched by the thread that owns its context.
#pragma once

#include <strophe.h>

#include <cstddef>
#include <optional>

#include "xmpp/xml_element.h"

namespace quorvane::xmppbridge {

// Calls xmpp_initialize() once per process.
void initializeStrophe();

// A deep copy of the stanza as an XmlElement; namespaces become effective namespaces. Nothing when
// the stanza nests elements deeper than `maxDepth` (the stanza itself is at depth 1); the
// conversion never recurses.
std::optional<XmlElement> toElement(xmpp_stanza_t* stanza, std::size_t maxDepth = XmlElement::kMaxElementDepth);

}  // namespace quorvane::xmppbridge
