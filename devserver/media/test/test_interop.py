"""Interop check of the media double with a second WebRTC stack: one aiortc client, relay-only
through coturn in the private network namespace, publishes to the double (a webrtcbin
subscriber receives it) and receives a bot's feed. What is received is decoded and measured."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import private_network  # noqa: E402

PRIVATE = private_network.enter()  # before anything starts a thread

import aiortc_client  # noqa: E402
import support  # noqa: E402
from support import data  # noqa: E402



@unittest.skipUnless(PRIVATE, private_network.SKIP)
class InteropTest(support.MediaSteps, unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        aiortc_client.relay_only()
        super().setUpClass()

    async def aiortc_peer(self):
        p = aiortc_client.AiortcPeer(self.server.ice_server)
        self.addAsyncCleanup(p.close)
        return p

    async def test_an_aiortc_client_publishes_to_and_receives_from_the_double(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]

        # aiortc publishes; its candidates are all in its offer (it does not trickle).
        pub = await self.aiortc_peer()
        pub.add_media(freq=440.0)
        ha = await a.attach()
        tr = await a.message(ha, {"request": "join", "room": room, "ptype": "publisher", "display": "aiortc@localhost"})
        await a.answer(tr, "ack")
        feed = data(await a.event(ha, "videoroom"))["id"]
        offer = await pub.offer()
        self.assertNotIn("a=group:BUNDLE", offer)
        cands = [line for line in offer.splitlines() if line.startswith("a=candidate:")]
        self.assertTrue(cands and all(" typ relay" in c for c in cands), cands)
        tr = await a.message(ha, {"request": "configure", "audio": True, "video": True}, {"type": "offer", "sdp": offer})
        await a.answer(tr, "ack")
        answered = await a.event(ha, "configured")
        await pub.set_answer(answered["jsep"]["sdp"])

        # A webrtcbin client receives aiortc's tone and picture through the double.
        b = await self.client()
        _, _, _, b_hears = await self.subscribe(b, room, feed)
        await self.assert_receiving(b_hears, "webrtcbin receiving aiortc")
        s = self.stats(ha)
        self.assertGreater(s["decodedFrames"], 0, s)
        self.assertLess(s["audioLevel"], 30, s)

        # aiortc receives a bot's feed (the double's bundled offer, answered by aiortc).
        bot = self.server.ctl("POST", "/bots", {"room": room, "display": "bot@localhost"})
        sub = await self.aiortc_peer()
        hs = await a.attach()
        tr = await a.message(hs, {"request": "join", "room": room, "ptype": "subscriber", "feed": bot["feed"]})
        await a.answer(tr, "ack")
        offered = await a.event(hs, "videoroom")
        answer = await sub.answer(offered["jsep"]["sdp"])
        tr = await a.message(hs, {"request": "start", "room": room}, {"type": "answer", "sdp": answer})
        await a.answer(tr, "ack")
        await a.event(hs, "started")
        await self.assert_receiving(sub, "aiortc receiving the bot", timeout=20)


if __name__ == "__main__":
    unittest.main()
