"""Media through the double, in a private network namespace: scripts/devserver --media starts the
back end with coturn on the namespace's veth address, and webrtcbin clients, relay-only, reach
the double through coturn. What each client receives is decoded and measured (video frames, the
tone's level); "connected" alone proves nothing."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import private_network  # noqa: E402

PRIVATE = private_network.enter()  # before anything starts a thread

import support  # noqa: E402
from support import FRAMES, data, receiving  # noqa: E402


@unittest.skipUnless(PRIVATE, private_network.SKIP)
class MediaTest(support.MediaSteps, unittest.IsolatedAsyncioTestCase):
    async def test_two_clients_receive_each_others_audio_and_video_through_coturn(self):
        a, b = await self.client(), await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, joined_a, _, _, _ = await self.publish(a, room, "alice@localhost", freq=440.0)
        published = time.monotonic()
        pb, joined_b, _, _, _ = await self.publish(b, room, "bob@localhost", freq=660.0)
        feed_a, feed_b = data(joined_a)["id"], data(joined_b)["id"]
        _, _, _, a_hears = await self.subscribe(a, room, feed_b)
        _, _, _, b_hears = await self.subscribe(b, room, feed_a)

        await self.assert_receiving(a_hears, "alice receiving bob")
        await self.assert_receiving(b_hears, "bob receiving alice")
        for handle in (pa, pb):
            s = self.stats(handle)
            self.assertTrue(s["connected"], s)
            self.assertGreater(s["rtpPackets"]["audio"], 0, s)
            self.assertGreater(s["rtpPackets"]["video"], 0, s)
            self.assertGreater(s["decodedFrames"], 0, s)
            self.assertLess(s["audioLevel"], 30, s)  # dBov: the tone, not silence (127)
        # Every candidate the clients trickled is a relay one: the media went through coturn.
        for c in (a, b):
            cands = [r["candidate"] for r in self.server.ctl("GET", f"/received?session={c.sid}")["requests"]
                     if r["kind"] == "candidate"]
            self.assertTrue(cands)
            self.assertTrue(all(" typ relay" in x for x in cands), cands)
        # ...and only through coturn: paused, nothing arrives; resumed, media flows again.
        self.server.node("POST", "/control/turn/pause")
        try:
            await support.until(lambda: False, 0.5)
            before = self.stats(pa)["lastPacketAt"]
            frames = a_hears.measured()["frames"]
            await support.until(lambda: False, 1.0)
            self.assertEqual(self.stats(pa)["lastPacketAt"], before)
            self.assertLessEqual(a_hears.measured()["frames"] - frames, 2)
        finally:
            self.server.node("POST", "/control/turn/resume")
        frames = a_hears.measured()["frames"]
        await self.assert_receiving(a_hears, "alice receiving bob after coturn resumed", frames=frames + FRAMES)

        # A third member subscribing to a feed that is older than the time it may take: the
        # relayed frames carry the new subscriber's times, not the publisher's.
        await support.until(lambda: False, max(0.0, 12.0 - (time.monotonic() - published)))
        c = await self.client()
        _, _, _, c_hears = await self.subscribe(c, room, feed_a)
        await self.assert_receiving(c_hears, "a second subscriber of alice's feed", timeout=9.0)
        self.assertTrue(receiving(b_hears), "the first subscriber of the feed stopped receiving")

    async def test_a_switch_to_video_renegotiates_and_both_media_flow_after_it(self):
        a, b = await self.client(), await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, joined, _, _, pub = await self.publish(a, room, "alice@localhost", video=False)
        sb, offered, _, b_hears = await self.subscribe(b, room, data(joined)["id"])
        self.assertNotIn("m=video", offered["jsep"]["sdp"])
        await self.assert_receiving(b_hears, "audio before the switch", frames=0)
        self.assertEqual(b_hears.measured()["frames"], 0)

        pub.add_video()
        offer = await pub.offer()
        tr = await a.message(pa, {"request": "configure", "audio": True, "video": True}, {"type": "offer", "sdp": offer})
        await a.answer(tr, "ack")
        answered = await a.event(pa, "configured")
        await pub.set_answer(answered["jsep"]["sdp"])
        again = await b.event(sb, "videoroom")
        self.assertEqual((again["sender"], again["jsep"]["type"]), (sb, "offer"))
        self.assertIn("m=video", again["jsep"]["sdp"])
        answer = await b_hears.answer(again["jsep"]["sdp"])
        tr = await b.message(sb, {"request": "start", "room": room}, {"type": "answer", "sdp": answer})
        await b.answer(tr, "ack")
        await b.event(sb, "started")
        audio = b_hears.measured()["audio"]
        await self.assert_receiving(b_hears, "video after the switch")
        self.assertGreater(b_hears.measured()["audio"], audio, "audio stopped at the switch")
        # A subscriber who comes after the switch is offered both media (not the audio-only offer
        # prepared for the feed before it).
        c = await self.client()
        _, offered, _, c_hears = await self.subscribe(c, room, data(joined)["id"])
        self.assertIn("m=audio", offered["jsep"]["sdp"])
        self.assertIn("m=video", offered["jsep"]["sdp"])
        await self.assert_receiving(c_hears, "a subscriber after the switch")

    async def test_a_bots_tone_and_picture_reach_a_subscriber(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, _, _, _, _ = await self.publish(a, room, "alice@localhost", video=False)
        # Through the Node control API, as the library's tests reach it.
        bot = self.server.node("POST", "/control/media/bots", {"room": room, "display": "bot@localhost", "freq": 520})
        heard = await a.event(pa, "publishers")
        self.assertEqual(data(heard)["publishers"], [{"id": bot["feed"], "display": "bot@localhost"}])
        _, offered, _, hears = await self.subscribe(a, room, bot["feed"])
        self.assertEqual(data(offered)["display"], "bot@localhost")
        await self.assert_receiving(hears, "the bot's media")
        self.server.ctl("POST", "/bots/remove", {"feed": bot["feed"]})
        self.assertEqual(data(await a.event(pa, "leaving"))["leaving"], bot["feed"])

    async def test_a_feeds_prepared_peers_serve_its_subscribers_and_go_with_it(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, _, _, _, _ = await self.publish(a, room, "alice@localhost", video=False)
        peers = lambda: self.server.ctl("GET", "/state")["mediaPeers"]  # noqa: E731
        # Alice's own peer, and once her frames come the one prepared for her feed's first subscriber.
        self.assertTrue(await support.until(lambda: peers() == 2, 10), f"{peers()} peers open")
        start = peers()
        bot = self.server.ctl("POST", "/bots", {"room": room, "display": "bot@localhost"})
        await a.event(pa, "publishers")
        self.assertEqual(peers(), start + 1, "the bot's feed has its peer prepared")
        flowing = lambda: all(self.stats(bot["handle"])["rtpPackets"][m] > 0 for m in ("audio", "video"))  # noqa: E731
        self.assertTrue(await support.until(flowing, 10), self.stats(bot["handle"]))
        subscribers = []
        for n in range(2):  # the prepared peer, then the one prepared after it
            c = await self.client()
            sh, offered, _, hears = await self.subscribe(c, room, bot["feed"])
            subscribers.append(c)
            sdp = offered["jsep"]["sdp"]
            # Made once the frames flowed: each medium's SSRC is in the offer.
            self.assertEqual(len({line.split()[0] for line in sdp.split("\r\n") if line.startswith("a=ssrc:")}), 2, sdp)
            await self.assert_receiving(hears, f"subscriber {n + 1} of the bot")
            # The next one is prepared once this subscriber is connected.
            self.assertTrue(await support.until(lambda: peers() == start + 2 + n, 5),
                            f"{peers()} peers open: one per subscriber and one prepared expected")
            self.assertGreater(self.stats(sh)["rtpPackets"]["video"], 0)
        self.server.ctl("POST", "/bots/remove", {"feed": bot["feed"]})
        for c in subscribers:
            await c.close()
        self.assertTrue(await support.until(lambda: peers() == start, 10), f"{peers()} peers open, {start} at the start")


if __name__ == "__main__":
    unittest.main()
