"""The media double's video-room protocol on loopback, checked key by key with a websockets
client and real webrtcbin offers and answers (relay-only without a TURN server here, so no
media flows: the media half is test_media.py)."""

import asyncio
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
from support import ROOM_CREATE, Client, data  # noqa: E402

LOW, HIGH = 1 << 32, 1 << 53


class ProtocolTest(support.RoomSteps, unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.double = support.Double()

    @classmethod
    def tearDownClass(cls):
        cls.double.stop()

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.double.ctl("POST", "/reset")

    async def asyncTearDown(self):
        await super().asyncTearDown()
        self.assertTrue(self.double.alive(), self.double.log())

    async def test_an_outgoing_call_and_a_second_member_key_by_key(self):
        a = await Client.open(self.double)
        self.clients.append(a)
        self.assertEqual(a.ws.subprotocol, "vevor-protocol")
        tr = await a.send("create")
        created = await a.answer(tr)
        self.assertEqual(set(created), {"vevor", "transaction", "data"})
        self.assertEqual(created["vevor"], "success")
        sid = created["data"]["id"]
        self.assertIsInstance(sid, int)
        self.assertTrue(LOW <= sid < HIGH)
        a.sid = sid
        tr = await a.send("keepalive", session_id=sid)
        self.assertEqual(await a.answer(tr), {"vevor": "ack", "transaction": tr, "session_id": sid})
        # Before a session exists the keep-alive carries 0.
        tr = await a.send("keepalive", session_id=0)
        self.assertEqual((await a.answer(tr))["vevor"], "ack")

        ha, room_created = await self.room(a)
        self.assertTrue(LOW <= ha < HIGH)
        self.assertEqual(room_created["vevor"], "success")
        self.assertEqual(room_created["sender"], ha)
        self.assertEqual(room_created["plugindata"]["plugin"], "vevor.plugin.videoroom")
        room = data(room_created)["room"]
        self.assertEqual(data(room_created)["videoroom"], "created")
        self.assertIsInstance(room, str)
        self.assertTrue(room.isdigit())

        pa, joined, ack, answered, _ = await self.publish(a, room, "alice@localhost")
        self.assertEqual(set(ack), {"vevor", "transaction", "session_id"})
        self.assertEqual(joined["sender"], pa)
        jd = data(joined)
        self.assertEqual((jd["videoroom"], jd["room"], jd["publishers"]), ("joined", room, []))
        feed_a = jd["id"]
        self.assertIsInstance(feed_a, str)
        self.assertEqual(data(answered), {"videoroom": "event", "room": room, "configured": "ok"})
        sdp = answered["jsep"]["sdp"]
        self.assertEqual(answered["jsep"]["type"], "answer")
        self.assertIn("m=audio", sdp)
        self.assertIn("m=video", sdp)
        self.assertIn("a=candidate:", sdp, "the double's candidates are all in its SDP")
        self.assertIn("VP8", sdp)
        self.assertIn("opus", sdp.lower())

        # A trickled candidate is acknowledged and added (the client never sends an end marker).
        relay = "candidate:1 1 UDP 41885439 10.254.0.1 50000 typ relay raddr 0.0.0.0 rport 0"
        tr = await a.send("trickle", session_id=sid, handle_id=pa, candidate={"candidate": relay, "sdpMid": "audio0", "sdpMLineIndex": 0})
        self.assertEqual(await a.answer(tr), {"vevor": "ack", "transaction": tr, "session_id": sid})

        # A second member: its "joined" lists the first; the first hears it once in "publishers".
        b = await self.client()
        await self.room(b)  # a room of its own first: rooms are independent
        pb, joined_b, _, _, _ = await self.publish(b, room, "bob@localhost")
        self.assertEqual(data(joined_b)["publishers"], [{"id": feed_a, "display": "alice@localhost"}])
        feed_b = data(joined_b)["id"]
        heard = await a.event(pa, "publishers")
        self.assertEqual(data(heard), {"videoroom": "event", "room": room, "publishers": [{"id": feed_b, "display": "bob@localhost"}]})

        sb, offered, started, _ = await self.subscribe(b, room, feed_a)
        self.assertEqual(offered["sender"], sb)
        self.assertEqual(data(offered), {"videoroom": "attached", "room": room, "id": feed_a, "display": "alice@localhost"})
        self.assertEqual(offered["jsep"]["type"], "offer")
        self.assertIn("m=audio", offered["jsep"]["sdp"])
        self.assertIn("m=video", offered["jsep"]["sdp"])
        self.assertEqual(data(started), {"videoroom": "event", "room": room, "started": "ok"})

        # Bitrate steps are recorded; leaving tells the others; detach of a subscriber.
        tr = await a.message(pa, {"request": "configure", "bitrate": 128000})
        await a.answer(tr, "ack")
        tr = await b.message(pb, {"request": "leave"})
        await b.answer(tr, "ack")
        left = await a.event(pa, "leaving")
        self.assertEqual(data(left), {"videoroom": "event", "room": room, "leaving": feed_b})
        r = await b.request("detach", session_id=b.sid, handle_id=sb)
        self.assertEqual(r["vevor"], "success")
        r = await b.request("detach", session_id=b.sid, handle_id=sb)
        self.assertEqual((r["vevor"], r["error"]["code"]), ("error", 457))

        got = self.double.ctl("GET", f"/received?session={sid}")["requests"]
        kinds = [x["kind"] for x in got]
        self.assertEqual(kinds[:3], ["create", "keepalive", "attach"])
        self.assertIn({"kind": "candidate", "handle": pa, "sdpMLineIndex": 0, "candidate": relay},
                      [{k: x.get(k) for k in ("kind", "handle", "sdpMLineIndex", "candidate")} for x in got if x["kind"] == "candidate"])
        self.assertIn({"kind": "bitrate", "bitrate": 128000}, [{"kind": x["kind"], "bitrate": x.get("bitrate")} for x in got if x["kind"] == "bitrate"])
        bodies = [x["request"].get("body") for x in got if x["kind"] == "message"]
        self.assertEqual(bodies[0], ROOM_CREATE)

        # "destroy": the room ends; the others' handles hear "destroyed", sessions stay.
        c = await self.client()
        pc, _, _, _, _ = await self.publish(c, room, "carol@localhost", video=False)
        tr = await a.message(pa, {"request": "destroy", "room": room, "permanent": True})
        await a.answer(tr, "ack")
        self.assertEqual(data(await c.event(pc, "videoroom")), {"videoroom": "destroyed", "room": room})
        tr = await c.send("keepalive", session_id=c.sid)
        self.assertEqual((await c.answer(tr))["vevor"], "ack")

    async def test_hostile_and_wrong_requests_get_an_error_and_the_others_are_served(self):
        c = await self.client()
        other = await self.client()
        cases = [
            ("not json", "{nope", 454),
            ("an array", "[1,2]", 454),
            ("no transaction", json.dumps({"vevor": "create"}), 456),
            ("unknown kind", json.dumps({"vevor": "frobnicate", "transaction": "T1", "session_id": c.sid}), 453),
            ("session id a text", json.dumps({"vevor": "attach", "transaction": "T2", "session_id": str(c.sid), "plugin": "vevor.plugin.videoroom"}), 467),
            ("unknown session", json.dumps({"vevor": "attach", "transaction": "T3", "session_id": 4294967297, "plugin": "vevor.plugin.videoroom"}), 458),
            ("other plugin", json.dumps({"vevor": "attach", "transaction": "T4", "session_id": c.sid, "plugin": "x"}), 460),
            ("handle as text", json.dumps({"vevor": "message", "transaction": "T5", "session_id": c.sid, "handle_id": "", "body": {"request": "join"}}), 457),
            ("fractional session", json.dumps({"vevor": "keepalive", "transaction": "T6", "session_id": c.sid + 0.5}), 467),
            ("deep nesting", "[" * 100000 + "]" * 100000, 454),
        ]
        for name, text, code in cases:
            await c.send_raw(text)
            err = await c.wait(lambda m: m.get("vevor") == "error")
            self.assertEqual(err["error"]["code"], code, name)
            self.assertIsInstance(err["error"]["reason"], str)
        h = await c.attach()
        for body, code in [({"request": 5}, 456), ({"request": "dance"}, 453), ("text", 467)]:
            tr = await c.message(h, body)
            err = await c.answer(tr)
            self.assertEqual((err["vevor"], err["error"]["code"]), ("error", code), body)
        tr = await c.message(h, {"request": "join", "room": "12345", "ptype": "publisher", "display": "x"})
        await c.answer(tr, "ack")
        self.assertEqual(data(await c.event(h, "error_code"))["error_code"], 426)
        # A flood is answered in order, then an oversized text closes that socket only.
        trs = [await c.send("keepalive", session_id=c.sid) for _ in range(300)]
        for tr in trs:
            await c.answer(tr, "ack")
        await c.send_raw(json.dumps({"vevor": "keepalive", "transaction": "BIG", "pad": "x" * (300 * 1024)}))
        await asyncio.wait_for(c.closed.wait(), 10)
        tr = await other.send("keepalive", session_id=other.sid)
        self.assertEqual((await other.answer(tr))["vevor"], "ack")

    async def test_a_ninth_publisher_is_refused(self):
        c = await self.client()
        _, created = await self.room(c)
        room = data(created)["room"]
        for i in range(8):
            self.double.ctl("POST", "/bots", {"room": room, "display": f"bot{i}@localhost"})
        h = await c.attach()
        tr = await c.message(h, {"request": "join", "room": room, "ptype": "publisher", "display": "ninth"})
        await c.answer(tr, "ack")
        ev = await c.event(h, "error_code")
        self.assertEqual(data(ev), {"videoroom": "event", "error_code": 432, "error": "Maximum number of publishers"})
        for r in self.double.ctl("GET", "/state")["rooms"]:
            if r["room"] == room:
                for p in r["publishers"]:
                    self.double.ctl("POST", "/bots/remove", {"feed": p["id"]})

    async def test_a_renegotiated_feed_gives_its_subscriber_a_new_offer_on_the_same_handle(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, joined, _, _, pub = await self.publish(a, room, "alice@localhost", video=False)
        feed = data(joined)["id"]
        b = await self.client()
        sb, offered, _, _ = await self.subscribe(b, room, feed)
        self.assertNotIn("m=video", offered["jsep"]["sdp"])
        pub.add_video()
        offer = await pub.offer()
        tr = await a.message(pa, {"request": "configure", "audio": True, "video": True}, {"type": "offer", "sdp": offer})
        await a.answer(tr, "ack")
        await a.event(pa, "configured")
        again = await b.event(sb, "videoroom")
        self.assertEqual(again["jsep"]["type"], "offer")
        self.assertIn("m=video", again["jsep"]["sdp"])
        self.assertIn("m=audio", again["jsep"]["sdp"])

    async def test_sessions_end_at_a_clean_close_or_their_timeout_and_the_others_hear_leaving(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, _, _, _, _ = await self.publish(a, room, "alice@localhost", video=False)
        # A clean close ends the session at once.
        b = await self.client()
        pb, jb, _, _, _ = await self.publish(b, room, "bob@localhost", video=False)
        await a.event(pa, "publishers")
        await b.close()
        self.clients.remove(b)
        self.assertEqual(data(await a.event(pa, "leaving", timeout=5))["leaving"], data(jb)["id"])
        # A dropped socket: the session lives until its timeout (the own session is kept alive).
        async def keep_alive():
            while True:
                await a.send("keepalive", session_id=a.sid)
                await asyncio.sleep(0.3)
        keeper = self.loop.create_task(keep_alive())
        self.double.ctl("POST", "/timeout", {"seconds": 2})
        c = await self.client()
        pc, jc, _, _, _ = await self.publish(c, room, "carol@localhost", video=False)
        await a.event(pa, "publishers")
        c.ws.transport.abort()
        self.clients.remove(c)
        await asyncio.sleep(1.0)
        self.assertEqual(a.pending(lambda m: "leaving" in m.get("plugindata", {}).get("data", {})), [])
        self.assertEqual(data(await a.event(pa, "leaving", timeout=6))["leaving"], data(jc)["id"])
        keeper.cancel()
        # The own session times out without keep-alives: "timeout", and the socket stays open.
        timeout = await a.wait(lambda m: m.get("vevor") == "timeout", timeout=6)
        self.assertEqual(timeout, {"vevor": "timeout", "session_id": a.sid})
        tr = await a.send("create")
        self.assertEqual((await a.answer(tr))["vevor"], "success")

    async def test_controls_reach_the_session(self):
        a = await self.client()
        _, created = await self.room(a)
        room = data(created)["room"]
        pa, joined, _, _, _ = await self.publish(a, room, "alice@localhost", video=False)
        bot = self.double.ctl("POST", "/bots", {"room": room, "display": "bot@localhost"})
        heard = await a.event(pa, "publishers")
        self.assertEqual(data(heard)["publishers"], [{"id": bot["feed"], "display": "bot@localhost"}])
        self.double.ctl("POST", "/slowlink", {"handle": pa, "count": 3})
        for _ in range(3):
            s = await a.wait(lambda m: m.get("vevor") == "slowlink")
            self.assertEqual((s["session_id"], s["sender"], s["uplink"]), (a.sid, pa, True))
        self.double.ctl("POST", "/talking", {"feed": bot["feed"], "level": 12.5})
        t = await a.event(pa, "audio-level-dBov-avg")
        self.assertEqual(data(t), {"videoroom": "talking", "room": room, "id": bot["feed"], "audio-level-dBov-avg": 12.5})
        self.double.ctl("POST", "/sessions/raw", {"session": a.sid, "text": '{"vevor":"raw-check"}'})
        await a.wait(lambda m: m.get("vevor") == "raw-check")
        self.double.ctl("POST", "/fault", {"kind": "keepalive", "mode": "error"})
        tr = await a.send("keepalive", session_id=a.sid)
        self.assertEqual((await a.answer(tr))["vevor"], "error")
        self.double.ctl("POST", "/fault", {"kind": "keepalive", "mode": "stall"})
        stalled = await a.send("keepalive", session_id=a.sid)
        tr = await a.send("keepalive", session_id=a.sid)
        await a.answer(tr, "ack")
        self.assertEqual(a.pending(lambda m: m.get("transaction") == stalled), [])
        stats = {h["feed"]: h for h in self.double.ctl("GET", "/stats")["handles"]}
        self.assertTrue(support.eventually(lambda: {h["feed"]: h for h in self.double.ctl("GET", "/stats")["handles"]}[bot["feed"]]["decodedFrames"] > 0, 5))
        self.assertIn(bot["feed"], stats)
        self.double.ctl("POST", "/bots/remove", {"feed": bot["feed"]})
        self.assertEqual(data(await a.event(pa, "leaving"))["leaving"], bot["feed"])
        self.double.ctl("POST", "/detached", {"handle": pa})
        self.assertEqual((await a.wait(lambda m: m.get("vevor") == "detached"))["sender"], pa)
        # The double's close waits for the client's answer to its close frame: the request goes
        # from another thread, so this loop (the client's) keeps running and answers.
        await asyncio.to_thread(self.double.ctl, "POST", "/sessions/close", {"session": a.sid})
        await asyncio.wait_for(a.closed.wait(), 5)
        self.assertEqual(a.ws.close_code, 1000)


if __name__ == "__main__":
    unittest.main()
