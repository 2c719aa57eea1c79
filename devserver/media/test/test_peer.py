"""The double's webrtcbin peers on their own (no server, no network namespace): their ICE agent
does not wait for a port mapping before its gathering ends (the double sends its candidates in its
SDP, so every answer and offer would wait for it), paces its checks at 5 ms, and with an address
announces that address alone; setting it up leaves webrtcbin's ICE object whole (the peer still
answers with its candidates and the end marker, and a second read of the agent finds it)."""

import asyncio
import ctypes
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
from support import media  # noqa: E402


def agent_value(webrtc, name):
    """A boolean or unsigned property of webrtcbin's ICE agent, read through GObject's C calls (as
    the double sets it); None when there is no such agent."""
    g = ctypes.CDLL("libgobject-2.0.so.0")
    g.g_object_unref.argtypes = [ctypes.c_void_p]
    element = media._capsule_pointer(webrtc.__gpointer__, None)
    ice, agent, value = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_int(-1)
    g.g_object_get(ctypes.c_void_p(element), b"ice-agent", ctypes.byref(ice), None)
    if not ice.value:
        return None
    g.g_object_get(ice, b"agent", ctypes.byref(agent), None)
    if agent.value:
        g.g_object_get(agent, name, ctypes.byref(value), None)
        g.g_object_unref(agent)
    g.g_object_unref(ice)
    return None if value.value == -1 else value.value


def candidates(sdp):
    """(transport, address) of each candidate line."""
    out = []
    for line in sdp.replace("\r\n", "\n").split("\n"):
        if line.startswith("a=candidate:"):
            f = line.split()
            out.append((f[2].upper(), f[4]))
    return out


class PeerTest(unittest.IsolatedAsyncioTestCase):
    async def test_a_peer_answers_with_its_candidates_and_its_agent_maps_no_ports(self):
        loop = asyncio.get_running_loop()
        offerer = support.WebRtcClient(loop, relay_only=False)
        peer = media.PublisherPeer(loop, "pub-test", lambda *_a, **_f: None, media.Feed())
        try:
            offerer.add_audio()
            answer = await peer.answer(await offerer.offer())
            self.assertEqual(agent_value(peer.webrtc, b"upnp"), 0)
            # The same agent a second time: the first read did not take webrtcbin's reference.
            self.assertEqual(agent_value(peer.webrtc, b"upnp"), 0)
            self.assertEqual(agent_value(peer.webrtc, b"stun-pacing-timer"), media.CHECK_PACING_MS)
            self.assertIn("a=candidate:", answer)
            self.assertIn("a=end-of-candidates", answer)
            # A fresh webrtcbin maps ports and paces at 20 ms: the checks above are not the defaults.
            self.assertEqual(agent_value(offerer.webrtc, b"upnp"), 1)
            self.assertEqual(agent_value(offerer.webrtc, b"stun-pacing-timer"), 20)
        finally:
            peer.close()
            offerer.close()

    async def test_with_an_address_a_peer_announces_that_address_alone_over_udp(self):
        loop = asyncio.get_running_loop()

        async def answer_of(address):
            offerer = support.WebRtcClient(loop, relay_only=False)
            peer = media.PublisherPeer(loop, "pub-test", lambda *_a, **_f: None, media.Feed(), address)
            try:
                offerer.add_audio()
                return candidates(await peer.answer(await offerer.offer()))
            finally:
                peer.close()
                offerer.close()

        every = await answer_of(None)
        # A configured address is a routable one (a link-local address names no interface).
        udp = [a for t, a in every if t == "UDP" and not a.lower().startswith("fe80:")]
        self.assertTrue(udp, every)
        self.assertIn("TCP", {t for t, _ in every}, "a peer without an address offers TCP candidates too")
        for address in sorted(set(udp)):
            with self.subTest(address=address):
                self.assertEqual(await answer_of(address), [("UDP", address)])

    async def test_the_wait_for_caps_wakes_when_they_come_and_gives_up_at_its_limit(self):
        loop = asyncio.get_running_loop()
        Gst = media.Gst

        def pad(name):
            p = Gst.Pad.new(name, Gst.PadDirection.SRC)
            p.set_active(True)
            p.push_event(Gst.Event.new_stream_start(name))
            return p

        def give_caps(p):
            p.push_event(Gst.Event.new_caps(Gst.Caps.from_string("application/x-rtp")))

        pads = [pad("audio"), pad("video")]
        loop.call_later(0.05, give_caps, pads[0])
        later = threading.Timer(0.1, give_caps, [pads[1]])  # from another thread, as a streaming thread
        later.start()
        started = loop.time()
        await media.negotiated(pads, timeout=60)
        later.join()
        self.assertTrue(all(p.get_current_caps() is not None for p in pads))
        self.assertLess(loop.time() - started, 30, "woken by the caps, not by the limit")
        # Caps already there: no wait at all; none coming: back at the limit.
        await asyncio.wait_for(media.negotiated(pads, timeout=60), 5)
        lone = pad("lone")
        await media.negotiated([lone], timeout=0.2)
        self.assertIsNone(lone.get_current_caps())
        # Without a limit it waits until its stop event is set (a prepared offer, when a subscriber
        # takes it for a feed that sends nothing), already set or set later.
        stop = asyncio.Event()
        loop.call_later(0.05, stop.set)
        await asyncio.wait_for(media.negotiated([lone], timeout=None, stop=stop), 30)
        await asyncio.wait_for(media.negotiated([lone], timeout=None, stop=stop), 5)
        self.assertIsNone(lone.get_current_caps())


if __name__ == "__main__":
    unittest.main()
