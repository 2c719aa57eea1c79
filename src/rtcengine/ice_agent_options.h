// What the engine sets on a webrtcbin's ICE agent, in a source of its own so that the engine's
// benchmark sets up its plain webrtcbin connections the same way.
#pragma once

#include <gst/gst.h>

namespace quorvane::rtcengine {

// The object a property of `object` holds (a reference the caller drops), or null when it has no
// such property.
GObject* objectProperty(GObject* object, const char* property);

// Turns off the ICE agent's port mapping (UPnP) before it gathers. The engine reaches its peers
// through the configured TURN servers or its host candidates, never through a mapping asked of a
// home router; the discovery would cost every connection a thread of its own and multicast
// searches on each interface.
void withoutPortMapping(GstElement* webrtc);

}  // namespace quorvane::rtcengine
