"""Test support of the media double: a run folder with a fresh CA, the double started and always
stopped, a protocol client over wss (websockets) and its control port, and a WebRTC client
(webrtcbin) that publishes a tone and a picture or receives and measures a feed."""

import asyncio
import json
import os
import random
import select
import shutil
import signal
import ssl
import string
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import websockets

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstWebRTC", "1.0")
from gi.repository import Gst, GstSdp, GstWebRTC  # noqa: E402

Gst.init(None)

# Looked up once here, on the importing thread: the bindings load an enum or flags type's values
# on first use, and a first use from two streaming threads at once can find the value missing.
BUFFER_PROBE = Gst.PadProbeType.BUFFER
SRC_PAD = Gst.PadDirection.SRC
PROBE_OK = Gst.PadProbeReturn.OK
LINK_OK = Gst.PadLinkReturn.OK
SYNC_DROP = Gst.BusSyncReply.DROP
ELEMENT_MESSAGE = Gst.MessageType.ELEMENT

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA_DIR = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(MEDIA_DIR))
PYTHON = "/usr/bin/python3"

sys.path.insert(0, MEDIA_DIR)
import media  # noqa: E402  (the double's own helpers)
import private_network  # noqa: E402


def new_run_dir():
    base = os.environ.get("QOR_TEST_TMP") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    run = tempfile.mkdtemp(prefix="devmedia-", dir=base)
    subprocess.run([os.path.join(ROOT, "devserver", "prosody", "make-certificates"), os.path.join(run, "tls"),
                    "Media Test CA", "127.0.0.1", "localhost", "10.254.0.2"], check=True, capture_output=True)
    return run


class Controlled:
    """The media double's control port (`control_url`)."""

    def control(self, method, path, body=None, base=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request((base or self.control_url) + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=20) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def ctl(self, method, path, body=None, base=None):
        status, out = self.control(method, path, body, base)
        if status != 200:
            raise AssertionError(f"control {method} {path}: {status} {out}")
        return out


class Double(Controlled):
    """The media double in its own process on `host`, stopped by stop() (and at exit)."""

    def __init__(self, host="127.0.0.1"):
        self.run = new_run_dir()
        self.proc = subprocess.Popen([PYTHON, os.path.join(MEDIA_DIR, "server.py"), "--run", self.run, "--host", host],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(os.path.join(self.run, "media.log"), "w"))
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("the media double did not start")
        urls = json.loads(line)
        self.url, self.control_url = urls["mediaUrl"], urls["mediaControlUrl"]
        self.ca = os.path.join(self.run, "tls", "ca.pem")

    def log(self):
        with open(os.path.join(self.run, "media.log")) as f:
            return f.read()[-4000:]

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        shutil.rmtree(self.run, ignore_errors=True)


class BackEnd(Controlled):
    """scripts/devserver --media (prosody, the Node server, the media double and coturn on
    `turn_address`) in this process's network, stopped by stop(). It also ends when this process
    does, however that ends: it runs until its standard input, a pipe held here, closes.

    The JSON line carries coturn's password: it is kept in `ice_server` and never written to a
    file or an error text here."""

    START_TIMEOUT = 40.0

    def __init__(self, turn_address):
        base = os.environ.get("QOR_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="devserver-media-", dir=base)
        self.run = os.path.join(self.dir, "run")
        self.err_path = os.path.join(self.dir, "devserver.err")
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(
                [os.path.join(ROOT, "scripts", "devserver"), "--run", self.run, "--media", "--turn-address", turn_address],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, start_new_session=True)
        try:
            line = self._first_line()
            info = json.loads(line)
            self.url, self.control_url = info["mediaUrl"], info["mediaControlUrl"]
            self.node_control_url = info["controlUrl"]
            self.ca = info["caFile"]
            self.ice_server = info["iceServer"]
            self.media_pid, self.turn_pid = info["mediaPid"], info["turnPid"]
        except BaseException:
            self.stop()
            raise

    def _first_line(self):
        fd = self.proc.stdout.fileno()
        deadline = time.monotonic() + self.START_TIMEOUT
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("scripts/devserver --media did not print its addresses:\n" + self.log())
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise RuntimeError("scripts/devserver --media exited at start:\n" + self.log())
                data += chunk
        return data.split(b"\n", 1)[0]

    def turn_uri(self):
        """coturn as webrtcbin's "turn-server" (turn://user:password@host:port)."""
        host_port = self.ice_server["domain"].split(":", 1)[1].split("?", 1)[0]
        q = urllib.parse.quote
        return f"turn://{q(self.ice_server['username'], safe='')}:{q(self.ice_server['password'], safe='')}@{host_port}"

    def node(self, method, path, body=None):
        """The Node server's control API (`/control/...`)."""
        return self.ctl(method, path, body, base=self.node_control_url)

    def log(self, files=("devserver.err", "run/media.log", "run/turn.log", "run/node.log")):
        out = []
        for name in files:
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    out.append(f"---- {name}\n" + f.read()[-3000:])
        return "\n".join(out)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """The end of its input stops it; a stuck one is terminated, and whatever is left of its
        process group killed."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(10)
                except subprocess.TimeoutExpired:
                    pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def transaction():
    return "".join(random.choice(string.ascii_uppercase) for _ in range(12))


class Client:
    """A protocol client: requests as the library sends them (pretty-printed JSON), every
    message received kept in order; `wait` takes the first one that matches."""

    def __init__(self, ws):
        self.ws = ws
        self.inbox = []
        self.cond = asyncio.Condition()
        self.reader = asyncio.get_running_loop().create_task(self._read())
        self.closed = asyncio.Event()

    @classmethod
    async def open(cls, double, subprotocols=("vevor-protocol",)):
        ctx = ssl.create_default_context(cafile=double.ca)
        ws = await websockets.connect(double.url, ssl=ctx, subprotocols=list(subprotocols), max_size=None,
                                      ping_interval=None, compression=None)
        return cls(ws)

    async def _read(self):
        try:
            async for frame in self.ws:
                async with self.cond:
                    self.inbox.append(json.loads(frame) if isinstance(frame, str) else {"binary": frame})
                    self.cond.notify_all()
        except websockets.ConnectionClosed:
            pass
        finally:
            self.closed.set()

    async def send_raw(self, text):
        await self.ws.send(text)

    async def send(self, kind, **fields):
        msg = dict(fields, vevor=kind, transaction=fields.get("transaction") or transaction())
        await self.ws.send(json.dumps(msg, indent=2))
        return msg["transaction"]

    async def wait(self, match, timeout=10.0):
        async def find():
            async with self.cond:
                while True:
                    for i, m in enumerate(self.inbox):
                        if match(m):
                            return self.inbox.pop(i)
                    await self.cond.wait()
        try:
            return await asyncio.wait_for(find(), timeout)
        except asyncio.TimeoutError:
            raise AssertionError(f"no matching message within {timeout} s; received: {self.inbox}")

    async def answer(self, tr, kind=None, timeout=10.0):
        return await self.wait(lambda m: m.get("transaction") == tr and (kind is None or m.get("vevor") == kind), timeout)

    async def event(self, sender, key=None, timeout=10.0):
        """The next "event" for the handle (whose data has `key`, when given)."""
        def match(m):
            if m.get("vevor") != "event" or m.get("sender") != sender:
                return False
            data = m.get("plugindata", {}).get("data", {})
            return key is None or key in data
        return await self.wait(match, timeout)

    async def request(self, kind, **fields):
        tr = await self.send(kind, **fields)
        return await self.wait(lambda m: m.get("transaction") == tr and m.get("vevor") in ("success", "error"))

    async def session(self):
        r = await self.request("create")
        assert r["vevor"] == "success", r
        self.sid = r["data"]["id"]
        return self.sid

    async def attach(self):
        r = await self.request("attach", plugin="vevor.plugin.videoroom", session_id=self.sid)
        assert r["vevor"] == "success", r
        return r["data"]["id"]

    async def message(self, handle, body, jsep=None):
        fields = {"session_id": self.sid, "handle_id": handle, "body": body}
        if jsep:
            fields["jsep"] = jsep
        return await self.send("message", **fields)

    def pending(self, match):
        return [m for m in self.inbox if match(m)]

    async def close(self):
        await self.ws.close()
        self.reader.cancel()


def data(msg):
    """The video-room data of an event."""
    return msg["plugindata"]["data"]


ROOM_CREATE = {"request": "create", "description": "iOS call room", "bitrate": 512000, "bitrate_cap": True, "publishers": 8,
               "audiolevel_ext": True, "audiolevel_event": True, "audio_active_packets": 1, "audio_level_average": 60}


def promise(loop, call):
    fut = loop.create_future()

    def done(p):
        reply = p.get_reply()
        loop.call_soon_threadsafe(lambda: fut.done() or fut.set_result(reply))
    call(Gst.Promise.new_with_change_func(done))
    return fut


def description(kind, sdp):
    _, msg = GstSdp.SDPMessage.new_from_text(sdp)
    t = GstWebRTC.WebRTCSDPType.OFFER if kind == "offer" else GstWebRTC.WebRTCSDPType.ANSWER
    return GstWebRTC.WebRTCSessionDescription.new(t, msg)


class WebRtcClient:
    """One webrtcbin peer as the library uses it: relay-only through `turn` (when given), its
    candidates trickled (never in its SDP). A publisher sends a tone (and, with video, a VP8
    picture); a receiver decodes what it gets and counts frames and audio level."""

    def __init__(self, loop, turn=None, relay_only=True, freq=440.0):
        self.loop = loop
        self.freq = freq
        self.pipe = Gst.Pipeline.new(None)
        self.webrtc = self.make("webrtcbin", bundle_policy=GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE, latency=100)
        if relay_only:
            self.webrtc.set_property("ice-transport-policy", GstWebRTC.WebRTCICETransportPolicy.RELAY)
        if turn:
            self.webrtc.set_property("turn-server", turn)
        self.candidates = []
        self.lock = threading.Lock()
        self.frames = 0
        self.audio_buffers = 0
        self.levels = []
        self.webrtc.connect("on-ice-candidate", self._candidate)
        self.webrtc.connect("pad-added", self._pad_added)
        self.webrtc.connect("on-new-transceiver", lambda _w, t: t.set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.RECVONLY))
        bus = self.pipe.get_bus()
        bus.set_sync_handler(self._bus)
        self.pipe.set_state(Gst.State.PLAYING)

    def make(self, factory, **props):
        e = Gst.ElementFactory.make(factory, None)
        for k, v in props.items():
            e.set_property(k.replace("_", "-"), v)
        self.pipe.add(e)
        return e

    def _bus(self, _bus, message):
        if message.type == ELEMENT_MESSAGE:
            s = message.get_structure()
            if s and s.get_name() == "level" and str(message.src.get_name()).startswith("rxlevel"):
                with self.lock:
                    self.levels.append(max(s.get_value("rms")))
        return SYNC_DROP

    def _candidate(self, _w, mline, cand):
        with self.lock:
            self.candidates.append((mline, cand))

    def take_candidates(self):
        with self.lock:
            out, self.candidates = self.candidates, []
        return out

    def _branch(self, *elements, into=None):
        """Links the elements (the last one to the pad `into`), then starts them from the sink
        side: a source started first pushes into a stopped or unlinked element and its stream
        ends for good."""
        for a, b in zip(elements, elements[1:]):
            assert a.link(b), f"link {a.get_name()} {b.get_name()}"
        if into is not None:
            assert elements[-1].get_static_pad("src").link(into) == LINK_OK
        for e in reversed(elements):
            e.sync_state_with_parent()
        return elements

    def add_audio(self):
        src = self.make("audiotestsrc", is_live=True, freq=self.freq, volume=0.4)
        conv, res, enc, pay = self.make("audioconvert"), self.make("audioresample"), self.make("opusenc"), self.make("rtpopuspay")
        caps = self.make("capsfilter", caps=Gst.Caps.from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"))
        pad = self.webrtc.request_pad_simple("sink_%u")
        self._branch(src, conv, res, enc, pay, caps, into=pad)
        pad.get_property("transceiver").set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.SENDONLY)

    def add_video(self):
        src = self.make("videotestsrc", is_live=True, pattern=18)
        raw = self.make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,width=320,height=240,framerate=15/1"))
        conv = self.make("videoconvert")
        enc = self.make("vp8enc", deadline=1, keyframe_max_dist=15, cpu_used=8, target_bitrate=300000)
        pay = self.make("rtpvp8pay")
        caps = self.make("capsfilter", caps=Gst.Caps.from_string(
            "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,rtcp-fb-nack-pli=(boolean)true"))
        pad = self.webrtc.request_pad_simple("sink_%u")
        self._branch(src, raw, conv, enc, pay, caps, into=pad)
        pad.get_property("transceiver").set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.SENDONLY)

    def _pad_added(self, _w, pad):
        if pad.get_direction() != SRC_PAD:
            return
        caps = pad.get_current_caps() or pad.query_caps(None)
        s = caps.get_structure(0)
        if s.get_string("media") == "audio":
            chain = [self.make("rtpopusdepay"), self.make("opusdec"), self.make("audioconvert"),
                     self.make("level", name=f"rxlevel{id(pad)}", interval=100 * Gst.MSECOND), self.make("fakesink", sync=False)]
            chain[1].get_static_pad("src").add_probe(BUFFER_PROBE, self._audio)
        else:
            chain = [self.make("rtpvp8depay"), self.make("vp8dec"), self.make("fakesink", sync=False)]
            chain[1].get_static_pad("src").add_probe(BUFFER_PROBE, self._frame)
        self._branch(*chain)
        pad.link(chain[0].get_static_pad("sink"))

    def _audio(self, *_):
        with self.lock:
            self.audio_buffers += 1
        return PROBE_OK

    def _frame(self, *_):
        with self.lock:
            self.frames += 1
        return PROBE_OK

    async def offer(self):
        await media.negotiated([p for p in self.webrtc.sinkpads])
        reply = await promise(self.loop, lambda p: self.webrtc.emit("create-offer", None, p))
        offer = reply.get_value("offer")
        await promise(self.loop, lambda p: self.webrtc.emit("set-local-description", offer, p))
        return offer.sdp.as_text()

    async def set_answer(self, sdp):
        await promise(self.loop, lambda p: self.webrtc.emit("set-remote-description", description("answer", sdp), p))

    async def answer(self, offer_sdp):
        await promise(self.loop, lambda p: self.webrtc.emit("set-remote-description", description("offer", offer_sdp), p))
        reply = await promise(self.loop, lambda p: self.webrtc.emit("create-answer", None, p))
        answer = reply.get_value("answer")
        await promise(self.loop, lambda p: self.webrtc.emit("set-local-description", answer, p))
        return answer.sdp.as_text()

    def measured(self):
        with self.lock:
            return {"frames": self.frames, "audio": self.audio_buffers, "levels": list(self.levels)}

    def close(self):
        self.pipe.set_state(Gst.State.NULL)
        self.pipe.get_bus().set_sync_handler(None)


async def trickle(client, handle, peer):
    """Sends the peer's gathered candidates as the library does: one "trickle" each."""
    for mline, cand in peer.take_candidates():
        await client.send("trickle", session_id=client.sid, handle_id=handle,
                          candidate={"candidate": cand, "sdpMid": str(mline), "sdpMLineIndex": mline})


class RoomSteps:
    """The video-room steps the tests take, for an asyncio test case whose class has `server`
    (a Double or a BackEnd). With `turn` (webrtcbin's "turn-server") the peers reach the double
    through it; they are relay-only in any case and trickle their candidates as they gather them.
    Everything made here is closed in asyncTearDown."""

    server = None
    turn = None

    async def asyncSetUp(self):
        self.loop = asyncio.get_running_loop()
        self.clients, self.peers, self.tasks = [], [], []

    async def asyncTearDown(self):
        for t in self.tasks:
            t.cancel()
        for c in self.clients:
            await c.close()
        for p in self.peers:
            p.close()

    async def client(self):
        c = await Client.open(self.server)
        self.clients.append(c)
        await c.session()
        return c

    def peer(self, freq=440.0):
        p = WebRtcClient(self.loop, turn=self.turn, freq=freq)
        self.peers.append(p)
        return p

    async def room(self, c):
        h = await c.attach()
        tr = await c.message(h, ROOM_CREATE)
        created = await c.answer(tr)
        return h, created

    async def publish(self, c, room, display, video=True, freq=440.0):
        """Joins as publisher and configures a tone (and a picture): (handle, "joined", its ack,
        "configured" with the answer, the peer)."""
        h = await c.attach()
        tr = await c.message(h, {"request": "join", "room": room, "ptype": "publisher", "display": display})
        ack = await c.answer(tr, "ack")
        joined = await c.event(h, "videoroom")
        peer = self.peer(freq)
        peer.add_audio()
        if video:
            peer.add_video()
        offer = await peer.offer()
        tr = await c.message(h, {"request": "configure", "audio": True, "video": video}, {"type": "offer", "sdp": offer})
        await c.answer(tr, "ack")
        self.tasks.append(keep_trickling(c, h, peer))
        answered = await c.event(h, "configured")
        await peer.set_answer(answered["jsep"]["sdp"])
        return h, joined, ack, answered, peer

    async def subscribe(self, c, room, feed):
        """Joins as subscriber of the feed and answers its offer: (handle, the offer's event,
        "started", the peer)."""
        h = await c.attach()
        tr = await c.message(h, {"request": "join", "room": room, "ptype": "subscriber", "feed": feed})
        await c.answer(tr, "ack")
        offered = await c.event(h, "videoroom")
        peer = self.peer()
        answer = await peer.answer(offered["jsep"]["sdp"])
        self.tasks.append(keep_trickling(c, h, peer))
        tr = await c.message(h, {"request": "start", "room": room}, {"type": "answer", "sdp": answer})
        await c.answer(tr, "ack")
        started = await c.event(h, "started")
        return h, offered, started, peer


# A 0.4 sine is about -11 dB RMS; a receiver hearing it measures well above this.
TONE_DB = -25.0
FRAMES = 20  # 320x240 at 15 fps: over a second of video


def receiving(peer, frames=FRAMES):
    """Whether the peer (WebRtcClient or AiortcPeer) decodes video and hears the tone now."""
    m = peer.measured()
    return m["frames"] >= frames and bool(m["levels"]) and max(m["levels"][-5:]) > TONE_DB


class MediaSteps(RoomSteps):
    """RoomSteps against scripts/devserver --media in the private network namespace (one back
    end for the test class, stopped after it) with webrtcbin peers relaying through its coturn."""

    @classmethod
    def setUpClass(cls):
        cls.server = BackEnd(private_network.TURN_ADDRESS)
        cls.turn = cls.server.turn_uri()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    async def asyncTearDown(self):
        await super().asyncTearDown()
        self.assertTrue(self.server.alive(), self.server.log())

    def stats(self, handle):
        for h in self.server.ctl("GET", "/stats")["handles"]:
            if h["handle"] == handle:
                return h
        raise AssertionError(f"no statistics of handle {handle}")

    async def assert_receiving(self, peer, what, frames=FRAMES, timeout=30.0):
        ok = await until(lambda: receiving(peer, frames), timeout)
        m = peer.measured()
        self.assertTrue(ok, f"{what}: frames {m['frames']}, audio {m['audio']}, last levels "
                            f"{[round(x, 1) for x in m['levels'][-5:]]}\n{self.server.ctl('GET', '/stats')}\n"
                            f"{self.server.log(('run/media.log',))}")


def eventually(check, timeout=10.0, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        v = check()
        if v or time.monotonic() > deadline:
            return v
        time.sleep(step)


def keep_trickling(client, handle, peer, step=0.05):
    """A task that trickles the peer's candidates as it gathers them (cancel it at the end)."""
    async def run():
        while True:
            await trickle(client, handle, peer)
            await asyncio.sleep(step)
    return asyncio.get_running_loop().create_task(run())


async def until(check, timeout=10.0, step=0.1):
    """Polls `check` on the running loop (which keeps serving meanwhile) until it holds or the
    timeout passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        v = check()
        if v or time.monotonic() > deadline:
            return v
        await asyncio.sleep(step)


if __name__ == "__main__":
    sys.exit("support module")
