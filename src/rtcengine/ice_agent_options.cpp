/*
 * Follows object properties from webrtcbin to its ICE object and on to the agent, and turns UPnP
 * off there; where a step is absent, it changes nothing and reports nothing.
 */
#include "rtcengine/ice_agent_options.h"

namespace quorvane::rtcengine {

GObject* objectProperty(GObject* object, const char* property) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  // The type is checked first because g_object_get writes a value of the property's own type
  // through the pointer.
  if (!spec || !G_IS_PARAM_SPEC_OBJECT(spec)) return nullptr;
  GObject* held = nullptr;
  g_object_get(object, property, &held, nullptr);
  return held;
}

void withoutPortMapping(GstElement* webrtc) {
  GObject* ice = objectProperty(G_OBJECT(webrtc), "ice-agent");
  if (!ice) return;
  if (GObject* agent = objectProperty(ice, "agent")) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace quorvane::rtcengine
