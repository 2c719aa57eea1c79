// Conversion between libstrophe's stanzas and XmlElement. Only the XMPP layer's own files use it;
// libstrophe is not thread-safe, so a stanza is only touched by the thread that owns its context.
#pragma once

#include <strophe.h>

#include "xmpp/xml_element.h"

namespace quorvane::xmppbridge {

// Calls xmpp_initialize() once per process.
void initializeStrophe();

// A deep copy of the stanza as an XmlElement; namespaces become effective namespaces.
XmlElement toElement(xmpp_stanza_t* stanza, std::string_view inheritedNs = {});

}  // namespace quorvane::xmppbridge
