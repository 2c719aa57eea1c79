"""The media side of the media-server double: GStreamer webrtcbin peers and synthetic sources.

- A Feed is what one publisher sends: its Opus frames and VP8 frames, handed to every subscriber
  peer that relays it. A feed comes from a PublisherPeer (webrtcbin answering the client's offer)
  or from a Bot (a tone and a moving picture made here).
- A SubscriberPeer offers a feed's media to one client and relays the frames (no transcoding).
- Each peer is its own pipeline; frames cross from a feed to its subscribers through appsink and
  appsrc, so a peer can come and go without touching the others.

Everything GStreamer reports on its own threads reaches the protocol side through `post`
(a thread-safe call into the asyncio loop).
"""

import asyncio
import ctypes
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstWebRTC", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstSdp, GstVideo, GstWebRTC  # noqa: E402

Gst.init(None)

# Looked up once here, on the importing thread: the bindings load an enum or flags type's values
# on first use, and a first use from two streaming threads at once can find the value missing.
BUFFER_PROBE = Gst.PadProbeType.BUFFER
SRC_PAD = Gst.PadDirection.SRC
EVENT_UPSTREAM_PROBE = Gst.PadProbeType.EVENT_UPSTREAM

AUDIO_RTP = "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"
VIDEO_RTP = ("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
             "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true")
AUDIO_FRAMES = "audio/x-opus,channel-mapping-family=0,channels=2,rate=48000"
VIDEO_FRAMES = "video/x-vp8"
GATHER_TIMEOUT = 10.0
CAPS_TIMEOUT = 10.0
CHECK_PACING_MS = 5  # the ICE checks' pacing (Ta): the lowest RFC 8445 allows
UNSTAMPED_COPY = Gst.BufferCopyFlags.FLAGS | Gst.BufferCopyFlags.META | Gst.BufferCopyFlags.MEMORY


class MediaError(Exception):
    pass


_gobject = ctypes.CDLL("libgobject-2.0.so.0")
_gobject.g_object_class_find_property.restype = ctypes.c_void_p
_gobject.g_object_class_find_property.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_gobject.g_object_unref.argtypes = [ctypes.c_void_p]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def _has_property(instance, name):
    """Whether the GObject at `instance` (an address) has the property: its class is the
    instance's first field."""
    return bool(_gobject.g_object_class_find_property(ctypes.c_void_p.from_address(instance).value, name))


_nice = ctypes.CDLL("libnice.so.10")
_nice.nice_address_new.restype = ctypes.c_void_p
_nice.nice_address_set_from_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_nice.nice_address_set_from_string.restype = ctypes.c_int
_nice.nice_address_free.argtypes = [ctypes.c_void_p]
_nice.nice_agent_add_local_address.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_nice.nice_agent_add_local_address.restype = ctypes.c_int


def as_server_agent(webrtc, address=None):
    """Sets up webrtcbin's ICE agent as a media server's. Done through GObject's C calls: the
    bindings would sink the ICE object's floating reference on reading the property and take it
    from webrtcbin. Before the peer gathers; False when the agent is not there to set.

    - No port mapping: the double is a server on a network of its own, no gateway answers, and
      the agent's gathering would end only when the mapping gives up (0.2 s), which every answer
      and offer of the double waits for (it sends its candidates in its SDP).
    - Checks paced at CHECK_PACING_MS instead of libnice's 20 ms. The double is the controlling
      agent of every subscriber's connection, and webrtcbin's agent nominates in the regular way
      (fixed when it is made): one pacing step to see its checks are done, one to send the
      nominating check, each a step of that size on the call's path to its first media.
    - With `address`, candidates on that address alone, UDP only: a server announces the address
      it is configured on. Every further candidate of the double is a pair more for both agents
      to check through the client's relay before either may nominate."""
    element = _capsule_pointer(webrtc.__gpointer__, None)
    if not _has_property(element, b"ice-agent"):
        return False
    ice = ctypes.c_void_p()
    _gobject.g_object_get(ctypes.c_void_p(element), b"ice-agent", ctypes.byref(ice), None)
    if not ice.value:
        return False
    done = False
    if _has_property(ice.value, b"agent"):
        agent = ctypes.c_void_p()
        _gobject.g_object_get(ice, b"agent", ctypes.byref(agent), None)
        if agent.value and _has_property(agent.value, b"upnp") and _has_property(agent.value, b"stun-pacing-timer"):
            _gobject.g_object_set(agent, b"upnp", ctypes.c_int(0), None)
            _gobject.g_object_set(agent, b"stun-pacing-timer", ctypes.c_uint(CHECK_PACING_MS), None)
            done = True
            if address:
                done = _only_address(agent.value, address) and _has_property(ice.value, b"ice-tcp")
                if done:
                    _gobject.g_object_set(ice, b"ice-tcp", ctypes.c_int(0), None)
        if agent.value:
            _gobject.g_object_unref(agent)
    _gobject.g_object_unref(ice)
    return done


def _only_address(agent, address):
    """Makes `address` the agent's only local address (it gathers on every interface otherwise)."""
    a = _nice.nice_address_new()
    try:
        return bool(_nice.nice_address_set_from_string(a, address.encode())
                    and _nice.nice_agent_add_local_address(agent, a))
    finally:
        _nice.nice_address_free(a)


async def negotiated(pads, timeout=CAPS_TIMEOUT, stop=None):
    """Waits until every webrtcbin sink pad has its caps, for at most `timeout` seconds (None: no
    limit) or until the asyncio event `stop` is set: its payloader's SSRC is in them only then,
    and an offer made before lists no "a=ssrc", so that a bundling receiver cannot tell which
    m-line an SSRC belongs to. Woken by the pads' caps notifications (a subscriber's offer waits
    for them on the call's path; a poll would add up to its period)."""
    loop = asyncio.get_running_loop()
    changed = asyncio.Event()

    def notify(*_):
        loop.call_soon_threadsafe(changed.set)

    watches = [(p, p.connect("notify::caps", notify)) for p in pads]
    waits = []
    try:
        deadline = None if timeout is None else loop.time() + timeout
        while any(p.get_current_caps() is None for p in pads):
            if stop is not None and stop.is_set():
                return
            left = None if deadline is None else deadline - loop.time()
            if left is not None and left <= 0:
                return
            changed.clear()
            if all(p.get_current_caps() is not None for p in pads):
                return
            waits = [loop.create_task(e.wait()) for e in (changed, stop) if e is not None]
            done, _ = await asyncio.wait(waits, timeout=left, return_when=asyncio.FIRST_COMPLETED)
            for w in waits:
                w.cancel()
            if not done:
                return
    finally:
        for w in waits:
            w.cancel()
        for p, handler in watches:
            p.disconnect(handler)


def promise_future(loop, call):
    """Runs `call(promise)` and returns a future of the promise's reply structure."""
    fut = loop.create_future()

    def done(promise):
        reply = promise.get_reply()
        loop.call_soon_threadsafe(lambda: fut.done() or fut.set_result(reply))

    call(Gst.Promise.new_with_change_func(done))
    return fut


def parse_sdp(kind, text):
    ok, msg = GstSdp.SDPMessage.new_from_text(text)
    if ok != GstSdp.SDPResult.OK:
        raise MediaError("the SDP does not parse")
    t = GstWebRTC.WebRTCSDPType.OFFER if kind == "offer" else GstWebRTC.WebRTCSDPType.ANSWER
    return GstWebRTC.WebRTCSessionDescription.new(t, msg)


def sdp_with_candidates(text, candidates):
    """The SDP with every gathered candidate of a section in it (once) and the end marker."""
    lines = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    out, section = [], -1

    def close_section():
        if section >= 0:
            have = set(out)
            for c in candidates.get(section, []):
                if "a=" + c not in have:
                    out.append("a=" + c)
            if candidates.get(section) and "a=end-of-candidates" not in have:
                out.append("a=end-of-candidates")

    for line in lines:
        if line.startswith("m="):
            close_section()
            section += 1
        out.append(line)
    close_section()
    return "\r\n".join(out) + "\r\n"


class Stats:
    """Media statistics of one handle, written from streaming threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.packets = {"audio": 0, "video": 0}
        self.frames = 0
        self.audio_level = None  # dBov, 0 loudest .. 127 silent
        self.last_packet = None  # wall-clock seconds

    def packet(self, medium):
        with self.lock:
            self.packets[medium] += 1
            self.last_packet = time.time()
            return self.packets[medium]

    def frame(self):
        with self.lock:
            self.frames += 1

    def level(self, dbov):
        with self.lock:
            self.audio_level = dbov

    def snapshot(self):
        with self.lock:
            return {"rtpPackets": dict(self.packets), "decodedFrames": self.frames, "audioLevel": self.audio_level,
                    "lastPacketAt": self.last_packet}


class Feed:
    """A publisher's frames, handed to its subscribers' appsrcs. `media` is the set of media it
    sends ("audio", "video"); `relay` the media the publisher allows to be relayed."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sinks = {"audio": [], "video": []}
        self.media = set()
        self.relay = {"audio": True, "video": True}
        self.keyframe_request = None  # callable asking the source for a key frame
        self.pushed_at = None  # monotonic time of the last frame
        self.on_first_frame = None  # called once, on the streaming thread of the feed's first frame

    def flowing(self):
        with self.lock:
            at = self.pushed_at
        return at is not None and time.monotonic() - at < 1.0

    def add(self, medium, appsrc):
        with self.lock:
            self.sinks[medium].append(appsrc)
        self.request_keyframe()

    def remove(self, appsrc):
        with self.lock:
            for lst in self.sinks.values():
                if appsrc in lst:
                    lst.remove(appsrc)

    def push(self, medium, sample):
        with self.lock:
            first = self.pushed_at is None
            self.pushed_at = time.monotonic()
            call = self.on_first_frame if first else None
            targets = list(self.sinks[medium]) if self.relay.get(medium, True) else []
        if call is not None:
            call()
        if not targets:
            return
        buf = sample.get_buffer()
        for src in targets:
            # Without the source pipeline's times: each subscriber's appsrc stamps the frame with
            # its own running time (frames stamped with the source's would wait, in every
            # subscriber pipeline made later than the source, for as long as it is younger).
            # The copies share the frame's memory.
            src.emit("push-buffer", buf.copy_region(UNSTAMPED_COPY, 0, buf.get_size()))

    def request_keyframe(self):
        if self.keyframe_request:
            self.keyframe_request()


def level_dbov(structure):
    """The loudest channel's RMS of a level message as dBov (0 loud .. 127 silent)."""
    rms = structure.get_value("rms")
    if not rms:
        return 127
    loudest = max(rms)
    return max(0, min(127, int(round(-loudest))))


class Pipeline:
    """A pipeline whose bus messages are read on the posting thread (no GLib main loop)."""

    def __init__(self, name, on_level=None, on_error=None):
        self.pipeline = Gst.Pipeline.new(name)
        self.made = []
        self.on_level = on_level
        self.on_error = on_error
        bus = self.pipeline.get_bus()
        bus.set_sync_handler(self._bus)
        self.pipeline.connect("deep-element-added", self._element_added)

    @staticmethod
    def _element_added(_bin, _sub, element):
        # Receiver reports at least every second, as a media server's feedback comes (GStreamer's
        # default is five): a client that only sends hears from the server through them alone.
        factory = element.get_factory()
        if factory is not None and factory.get_name() == "rtpsession":
            element.set_property("rtcp-min-interval", Gst.SECOND)

    def _bus(self, bus, message):
        t = message.type
        if t == Gst.MessageType.ELEMENT and self.on_level:
            s = message.get_structure()
            if s and s.get_name() == "level":
                self.on_level(level_dbov(s))
        elif t == Gst.MessageType.ERROR and self.on_error:
            err, _ = message.parse_error()
            self.on_error(f"{message.src.get_name()}: {err.message}")
        return Gst.BusSyncReply.DROP

    def make(self, factory, **props):
        e = Gst.ElementFactory.make(factory, None)
        if e is None:
            raise MediaError(f"GStreamer element {factory} is missing")
        for k, v in props.items():
            e.set_property(k.replace("_", "-"), v)
        self.pipeline.add(e)
        self.made.append(e)
        return e

    def chain(self, *elements):
        for a, b in zip(elements, elements[1:]):
            if not a.link(b):
                raise MediaError(f"cannot link {a.get_name()} to {b.get_name()}")
        return elements

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)
        self.pipeline.get_bus().set_sync_handler(None)


class Peer:
    """A webrtcbin in its own pipeline with the gathered candidates kept per media line. `live`
    counts the peers made and not yet closed (made and closed on the asyncio loop only)."""

    live = 0

    def __init__(self, loop, name, events, stats, address=None):
        self.loop = loop
        self.events = events  # callable(kind, **fields) run on the asyncio loop
        self.stats = stats
        self.pipe = Pipeline(name, on_level=self._level, on_error=lambda m: self.post("error", message=m))
        self.webrtc = self.pipe.make("webrtcbin", bundle_policy=GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE)
        self.webrtc.set_property("latency", 100)
        as_server_agent(self.webrtc, address)
        self.candidates = {}
        self.cand_lock = threading.Lock()
        self.gathered = asyncio.Event()
        self.connected = False
        self.closed = False
        self.webrtc.connect("on-ice-candidate", self._candidate)
        self.webrtc.connect("notify::ice-gathering-state", self._gathering)
        self.webrtc.connect("notify::connection-state", self._connection)
        Peer.live += 1

    def post(self, kind, **fields):
        if not self.closed:
            self.loop.call_soon_threadsafe(lambda: self.closed or self.events(kind, **fields))

    def _level(self, dbov):
        self.stats.level(dbov)
        self.post("level", dbov=dbov)

    def _candidate(self, _webrtc, mline, candidate):
        with self.cand_lock:
            self.candidates.setdefault(mline, []).append(candidate)

    def _gathering(self, *_):
        if self.webrtc.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self.loop.call_soon_threadsafe(self.gathered.set)

    def _connection(self, *_):
        state = self.webrtc.get_property("connection-state")
        if state == GstWebRTC.WebRTCPeerConnectionState.CONNECTED and not self.connected:
            self.connected = True
            self.post("webrtcup")
        elif state in (GstWebRTC.WebRTCPeerConnectionState.FAILED, GstWebRTC.WebRTCPeerConnectionState.CLOSED):
            self.post("hangup", reason=state.value_nick)

    async def local_sdp(self):
        """The local description with all its candidates, once gathering has completed."""
        try:
            await asyncio.wait_for(self.gathered.wait(), GATHER_TIMEOUT)
        except asyncio.TimeoutError:
            pass
        desc = self.webrtc.get_property("local-description")
        if desc is None:
            raise MediaError("no local description")
        with self.cand_lock:
            cands = {k: list(v) for k, v in self.candidates.items()}
        return sdp_with_candidates(desc.sdp.as_text(), cands)

    async def _promise(self, name, *args):
        return await promise_future(self.loop, lambda p: self.webrtc.emit(name, *args, p))

    async def _describe(self, setter, kind, sdp):
        reply = await self._promise(setter, parse_sdp(kind, sdp))
        if reply is not None and reply.has_field("error"):
            raise MediaError(f"{setter}: {reply.get_value('error').message}")

    def add_candidate(self, mline, candidate):
        if candidate.startswith("a="):
            candidate = candidate[2:]
        self.webrtc.emit("add-ice-candidate", mline, candidate)

    def close(self):
        if self.closed:
            return
        self.closed = True
        Peer.live -= 1
        self.pipe.stop()


class PublisherPeer(Peer):
    """Answers a publisher's offer, receives its audio and video into `feed` and decodes them for
    the statistics and the talking events."""

    def __init__(self, loop, name, events, feed, address=None):
        super().__init__(loop, name, events, Stats(), address)
        self.feed = feed
        self.branches = {}
        self.webrtc.connect("on-new-transceiver", self._new_transceiver)
        self.webrtc.connect("pad-added", self._pad_added)
        self.pipe.start()
        feed.keyframe_request = self._request_keyframe

    def _new_transceiver(self, _webrtc, transceiver):
        transceiver.set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.RECVONLY)

    def _pad_added(self, _webrtc, pad):
        if pad.get_direction() != SRC_PAD:
            return
        caps = pad.get_current_caps() or pad.query_caps(None)
        s = caps.get_structure(0)
        medium = s.get_string("media")
        encoding = (s.get_string("encoding-name") or "").upper()
        p = self.pipe
        first = len(p.made)
        try:
            if medium == "audio" and encoding == "OPUS":
                depay = p.make("rtpopusdepay")
                tee = p.make("tee")
                relay = p.make("appsink", emit_signals=True, sync=False, max_buffers=50, drop=True)
                q1, q2 = p.make("queue"), p.make("queue")
                dec, conv = p.make("opusdec"), p.make("audioconvert")
                level = p.make("level", interval=100 * Gst.MSECOND, post_messages=True)
                sink = p.make("fakesink", sync=False)
                p.chain(depay, tee)
                p.chain(tee, q1, relay)
                p.chain(tee, q2, dec, conv, level, sink)
                relay.connect("new-sample", self._sample, "audio")
            elif medium == "video" and encoding == "VP8":
                depay = p.make("rtpvp8depay")
                tee = p.make("tee")
                relay = p.make("appsink", emit_signals=True, sync=False, max_buffers=50, drop=True)
                q1, q2 = p.make("queue"), p.make("queue")
                dec = p.make("vp8dec")
                sink = p.make("fakesink", sync=False)
                p.chain(depay, tee)
                p.chain(tee, q1, relay)
                p.chain(tee, q2, dec, sink)
                relay.connect("new-sample", self._sample, "video")
                dec.get_static_pad("src").add_probe(BUFFER_PROBE, self._frame)
                self.branches["video"] = relay
            else:
                sink = p.make("fakesink", sync=False)
                pad.link(sink.get_static_pad("sink"))
                sink.sync_state_with_parent()
                self.post("error", message=f"unrelayed {medium} {encoding}")
                return
        except MediaError as e:
            self.post("error", message=str(e))
            return
        for e in p.made[first:]:
            e.sync_state_with_parent()
        pad.add_probe(BUFFER_PROBE, self._packet, medium)
        pad.link(depay.get_static_pad("sink"))

    def _packet(self, _pad, _info, medium):
        if self.stats.packet(medium) == 1:
            self.post("media", type=medium)
        return Gst.PadProbeReturn.OK

    def _frame(self, _pad, _info):
        self.stats.frame()
        return Gst.PadProbeReturn.OK

    def _sample(self, sink, medium):
        sample = sink.emit("pull-sample")
        if sample is not None:
            self.feed.push(medium, sample)
        return Gst.FlowReturn.OK

    def _request_keyframe(self):
        relay = self.branches.get("video")
        if relay is not None:
            ev = GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, True, 0)
            relay.get_static_pad("sink").push_event(ev)

    async def answer(self, offer_sdp):
        """The answer to the publisher's (first or renewed) offer, candidates included."""
        self.gathered.clear()
        if self.webrtc.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self.gathered.set()
        await self._describe("set-remote-description", "offer", offer_sdp)
        reply = await self._promise("create-answer", None)
        answer = reply.get_value("answer") if reply is not None and reply.has_field("answer") else None
        if answer is None:
            raise MediaError("no answer could be made for this offer")
        await self._describe_local(answer)
        return await self.local_sdp()

    async def _describe_local(self, desc):
        reply = await self._promise("set-local-description", desc)
        if reply is not None and reply.has_field("error"):
            raise MediaError(f"set-local-description: {reply.get_value('error').message}")


def offered_media(sdp):
    """The media ("audio", "video") an SDP sends: its m-lines that are not inactive or recvonly
    (a bundled m-line's port 0 still sends)."""
    media, current, active = set(), None, True
    for line in sdp.replace("\r\n", "\n").split("\n") + ["m=end"]:
        if line.startswith("m="):
            if current in ("audio", "video") and active:
                media.add(current)
            current = line[2:].split(" ", 1)[0]
            active = True
        elif line in ("a=inactive", "a=recvonly"):
            active = False
    return media


class SubscriberPeer(Peer):
    """Offers a feed's media to one client and relays its frames."""

    def __init__(self, loop, name, events, feed, address=None):
        super().__init__(loop, name, events, Stats(), address)
        self.feed = feed
        self.sources = {}
        self.sinkpads = []
        self.prepared = None  # the task of an offer made before any subscriber asked for it
        self.hurry = asyncio.Event()  # set: that offer waits no longer for the payloaders' caps
        self.pipe.start()

    def _add_medium(self, medium):
        p = self.pipe
        caps = AUDIO_FRAMES if medium == "audio" else VIDEO_FRAMES
        src = p.make("appsrc", is_live=True, do_timestamp=True, format=Gst.Format.TIME, caps=Gst.Caps.from_string(caps))
        pay = p.make("rtpopuspay" if medium == "audio" else "rtpvp8pay")
        if medium == "video":
            pay.set_property("picture-id-mode", 2)
        capsf = p.make("capsfilter", caps=Gst.Caps.from_string(AUDIO_RTP if medium == "audio" else VIDEO_RTP))
        q = p.make("queue")
        p.chain(src, q, pay, capsf)
        sinkpad = self.webrtc.request_pad_simple("sink_%u")
        if capsf.get_static_pad("src").link(sinkpad) != Gst.PadLinkReturn.OK:
            raise MediaError(f"cannot link the {medium} branch to webrtcbin")
        transceiver = sinkpad.get_property("transceiver")
        transceiver.set_property("direction", GstWebRTC.WebRTCRTPTransceiverDirection.SENDONLY)
        self.sinkpads.append(sinkpad)
        sinkpad.add_probe(BUFFER_PROBE, self._packet, medium)
        src.get_static_pad("src").add_probe(EVENT_UPSTREAM_PROBE, self._upstream)
        for e in (capsf, pay, q, src):  # from the sink side: frames may come at once
            e.sync_state_with_parent()
        self.sources[medium] = src
        self.feed.add(medium, src)

    def _packet(self, _pad, _info, medium):
        self.stats.packet(medium)
        return Gst.PadProbeReturn.OK

    def _upstream(self, _pad, info):
        ev = info.get_event()
        if GstVideo.video_event_is_force_key_unit(ev):
            self.feed.request_keyframe()
        return Gst.PadProbeReturn.OK

    def missing_media(self):
        return sorted(m for m in self.feed.media if m not in self.sources)

    async def offer(self):
        """An offer of every medium the feed sends now (a renewed offer adds the new ones)."""
        for medium in self.missing_media():
            self._add_medium(medium)
        # The relayed frames give the payloaders their caps (a feed that sends nothing yet gets
        # an offer without SSRCs).
        if self.feed.flowing():
            await negotiated(self.sinkpads)
        return await self._offer()

    def prepare(self):
        """Starts the offer ahead of a subscriber, as a server that relays the feed already has
        one at hand: it waits for the payloaders' caps until they come or `hurry` is set (see
        adopt)."""
        for medium in self.missing_media():
            self._add_medium(medium)

        async def run():
            await negotiated(self.sinkpads, None, self.hurry)
            return await self._offer()

        self.prepared = self.loop.create_task(run())
        # Retrieved here too: a peer closed unused never awaits it.
        self.prepared.add_done_callback(lambda t: t.cancelled() or t.exception())

    def adopt(self, events):
        """A subscriber takes this prepared peer: its events and statistics from now on are the
        subscriber's. Its offer waits for the caps as a fresh subscriber's would: not at all when
        the feed sends nothing now, at most CAPS_TIMEOUT from now otherwise."""
        self.events = events
        self.stats = Stats()
        if not self.feed.flowing():
            self.hurry.set()
        else:
            self.loop.call_later(CAPS_TIMEOUT, self.hurry.set)

    def take_offer(self):
        """The prepared offer's task (once), or a new offer."""
        prepared, self.prepared = self.prepared, None
        return prepared if prepared is not None else self.offer()

    async def _offer(self):
        self.gathered.clear()
        if self.webrtc.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
            self.gathered.set()
        reply = await self._promise("create-offer", None)
        offer = reply.get_value("offer") if reply is not None and reply.has_field("offer") else None
        if offer is None:
            raise MediaError("no offer could be made")
        reply = await self._promise("set-local-description", offer)
        if reply is not None and reply.has_field("error"):
            raise MediaError(f"set-local-description: {reply.get_value('error').message}")
        return await self.local_sdp()

    async def start(self, answer_sdp):
        await self._describe("set-remote-description", "answer", answer_sdp)
        self.feed.request_keyframe()

    def close(self):
        if self.prepared is not None:
            self.prepared.cancel()
        for src in self.sources.values():
            self.feed.remove(src)
        super().close()


class Bot:
    """A synthetic publisher's media: an Opus tone and a VP8 moving picture (320x240, 15 fps)."""

    def __init__(self, loop, name, events, feed, freq=440.0):
        self.loop = loop
        self.events = events
        self.feed = feed
        self.stats = Stats()
        self.closed = False
        self.pipe = Pipeline(name, on_level=self._level)
        p = self.pipe
        a = p.chain(p.make("audiotestsrc", is_live=True, wave=0, freq=freq, volume=0.4),
                    p.make("audioconvert"), p.make("audioresample"),
                    p.make("capsfilter", caps=Gst.Caps.from_string("audio/x-raw,rate=48000,channels=2")),
                    p.make("level", interval=100 * Gst.MSECOND, post_messages=True),
                    p.make("opusenc", bitrate=48000), p.make("appsink", emit_signals=True, sync=False, max_buffers=50, drop=True))
        self.venc = p.make("vp8enc", deadline=1, keyframe_max_dist=30, target_bitrate=300000, cpu_used=8)
        v = p.chain(p.make("videotestsrc", is_live=True, pattern=18),
                    p.make("capsfilter", caps=Gst.Caps.from_string("video/x-raw,width=320,height=240,framerate=15/1")),
                    p.make("videoconvert"), self.venc,
                    p.make("appsink", emit_signals=True, sync=False, max_buffers=50, drop=True))
        a[-1].connect("new-sample", self._sample, "audio")
        v[-1].connect("new-sample", self._sample, "video")
        self.vsink = v[-1]
        feed.media = {"audio", "video"}
        feed.keyframe_request = self._request_keyframe
        p.start()

    def _level(self, dbov):
        self.stats.level(dbov)
        if not self.closed:
            self.loop.call_soon_threadsafe(lambda: self.closed or self.events("level", dbov=dbov))

    def _sample(self, sink, medium):
        sample = sink.emit("pull-sample")
        if sample is not None:
            self.stats.packet(medium)
            if medium == "video":
                self.stats.frame()
            self.feed.push(medium, sample)
        return Gst.FlowReturn.OK

    def _request_keyframe(self):
        ev = GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, True, 0)
        self.vsink.get_static_pad("sink").push_event(ev)

    def close(self):
        self.closed = True
        self.pipe.stop()
