// The library's own XMPP identity: the full JID the stream logs in with and its resource.
// Code: src/core/qor_utils_jid.cpp.
#pragma once

#include <string>

namespace quorvane {

// A JID as the XMPP layer takes it: a bare JID and a resource.
struct XmppJid {
  std::string bare;
  std::string resource;
  // "bare/resource", or the bare JID when there is no resource.
  std::string full() const { return resource.empty() ? bare : bare + "/" + resource; }
  friend bool operator==(const XmppJid&, const XmppJid&) = default;
};

// QorDefaults::myJid() trimmed of white space and line breaks at both ends and lower-cased,
// with the stored resource QorDefaults::myXmppResource().
XmppJid getMyXmppJid();

// Makes and stores the resource "Mobile-" + QorUtils::getDeviceID() when none is stored; a
// stored resource is never replaced. Called right after the XMPP credentials are stored.
void generateXmppResource();

}  // namespace quorvane
