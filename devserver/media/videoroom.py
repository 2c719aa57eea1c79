"""The video-room protocol of the media-server double: sessions, handles, rooms and feeds.

Every request is one JSON object in a text frame; answers are compact JSON objects. Session and
handle ids are JSON numbers drawn from [2^32, 2^53) (so that a 32-bit truncation shows); room
and feed ids are decimal texts. The state lives on the asyncio loop only; the media peers report
into it through their `events` callbacks.
"""

import asyncio
import json
import secrets
import time

import media

PLUGIN = "vevor.plugin.videoroom"
SESSION_TIMEOUT = 60.0
MAX_TEXT = 256 * 1024
MAX_RECORDS = 5000

# Error codes of top-level "error" answers.
E_JSON, E_REQUEST, E_MISSING, E_TYPE = 454, 453, 456, 467
E_HANDLE, E_SESSION, E_PLUGIN, E_MEDIA = 457, 458, 460, 465
# Error codes of video-room events.
E_NO_ROOM, E_NO_FEED, E_FULL, E_UNKNOWN_BODY = 426, 428, 432, 423


def new_id():
    return (1 << 32) + secrets.randbelow((1 << 53) - (1 << 32))


def new_text_id():
    return str(secrets.randbits(63) or 1)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


class Fail(Exception):
    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class Session:
    def __init__(self, conn):
        self.id = new_id()
        self.conn = conn  # Connection, or None once dropped (or for a bot)
        self.handles = {}
        self.last = time.monotonic()
        self.bot = False
        self.dropped_bot = False  # a bot whose socket "dropped": it lives until its timeout


class Handle:
    def __init__(self, session):
        self.id = new_id()
        self.session = session
        self.room = None
        self.kind = None  # "publisher" or "subscriber"
        self.feed_id = None  # publisher: its feed; subscriber: the feed it receives
        self.display = ""
        self.peer = None
        self.feed = None  # publisher: its media.Feed
        self.pending_candidates = []  # trickled before the handle had a peer
        self.bitrate = None
        self.talking = False
        self.offer_task = None
        self.source = None  # a bot's media
        self.ready_peer = None  # publisher: a SubscriberPeer of its feed with its offer under way


class Room:
    def __init__(self, rid, params):
        self.id = rid
        self.params = params
        self.publishers = {}  # feed id -> Handle
        self.subscribers = set()  # Handles

    @property
    def max_publishers(self):
        n = self.params.get("publishers", 8)
        return n if is_int(n) and n > 0 else 8


class VideoRoom:
    def __init__(self, loop, log, media_address=None):
        self.loop = loop
        self.log = log
        self.media_address = media_address  # the only address the media peers announce (None: all)
        self.sessions = {}
        self.rooms = {}
        self.timeout = SESSION_TIMEOUT
        self.faults = []  # [{"kind", "mode": "error"|"stall", "count"}]
        self.seq = 0
        self.records = []  # what clients sent, in order, with their session
        self.reaper = None

    def start(self):
        self.reaper = self.loop.create_task(self._reap())

    async def _reap(self):
        while True:
            await asyncio.sleep(0.5)
            now = time.monotonic()
            for s in list(self.sessions.values()):
                if (not s.bot or s.dropped_bot) and now - s.last > self.timeout:
                    self.expire(s)

    # --- answers ---

    def send(self, session, msg):
        conn = session.conn if session else None
        if conn is not None:
            conn.send(msg)

    def event(self, handle, data, jsep=None, transaction=None):
        msg = {"vevor": "event", "session_id": handle.session.id, "sender": handle.id,
               "plugindata": {"plugin": PLUGIN, "data": data}}
        if transaction:
            msg["transaction"] = transaction
        if jsep:
            msg["jsep"] = jsep
        self.send(handle.session, msg)

    def record(self, session, entry):
        self.seq += 1
        self.records.append(dict(entry, seq=self.seq, at=time.time(), session=session.id))
        if len(self.records) > MAX_RECORDS:
            del self.records[0]

    # --- requests ---

    async def handle_text(self, conn, text):
        """One text frame from a client."""
        if len(text) > MAX_TEXT:
            conn.send({"vevor": "error", "error": {"code": E_JSON, "reason": "Message too large"}})
            return
        try:
            req = json.loads(text)
        except (ValueError, RecursionError):
            conn.send({"vevor": "error", "error": {"code": E_JSON, "reason": "JSON error"}})
            return
        if not isinstance(req, dict):
            conn.send({"vevor": "error", "error": {"code": E_JSON, "reason": "Not a JSON object"}})
            return
        tr = req.get("transaction")
        kind = req.get("vevor")
        session = None
        try:
            if not isinstance(tr, str):
                raise Fail(E_MISSING, "Missing mandatory element (transaction)")
            if not isinstance(kind, str):
                raise Fail(E_MISSING, "Missing mandatory element (vevor)")
            fault = self._take_fault(kind)
            if fault == "stall":
                return
            if kind != "create":
                sid = req.get("session_id")
                if kind == "keepalive" and sid == 0:
                    conn.send({"vevor": "ack", "transaction": tr, "session_id": 0})
                    return
                if not is_int(sid):
                    raise Fail(E_TYPE if "session_id" in req else E_MISSING, "Invalid element type (session_id)")
                session = self.sessions.get(sid)
                if session is None:
                    raise Fail(E_SESSION, "No such session")
                session.last = time.monotonic()
                if session.conn is None and not session.bot:
                    session.conn = conn
                    conn.sessions.add(session)
                self.record(session, {"kind": kind, "request": req})
            if fault == "error":
                raise Fail(E_REQUEST, f"Injected failure of '{kind}'")
            await self._dispatch(conn, session, kind, tr, req)
        except Fail as f:
            err = {"vevor": "error", "transaction": tr if isinstance(tr, str) else None,
                   "error": {"code": f.code, "reason": f.reason}}
            if session is not None:
                err["session_id"] = session.id
            conn.send(err)

    def _take_fault(self, kind):
        for f in self.faults:
            if f["kind"] == kind and f["count"] > 0:
                f["count"] -= 1
                if f["count"] == 0:
                    self.faults.remove(f)
                return f["mode"]
        return None

    def _handle_of(self, session, req):
        hid = req.get("handle_id")
        if not is_int(hid):
            raise Fail(E_HANDLE, "No such handle")
        h = session.handles.get(hid)
        if h is None:
            raise Fail(E_HANDLE, "No such handle")
        return h

    async def _dispatch(self, conn, session, kind, tr, req):
        ack = {"vevor": "ack", "transaction": tr, "session_id": session.id if session else 0}
        if kind == "create":
            s = Session(conn)
            self.sessions[s.id] = s
            conn.sessions.add(s)
            self.record(s, {"kind": kind, "request": req})
            conn.send({"vevor": "success", "transaction": tr, "data": {"id": s.id}})
        elif kind == "keepalive":
            conn.send(ack)
        elif kind == "attach":
            if req.get("plugin") != PLUGIN:
                raise Fail(E_PLUGIN, "No such plugin")
            h = Handle(session)
            session.handles[h.id] = h
            conn.send({"vevor": "success", "transaction": tr, "session_id": session.id, "data": {"id": h.id}})
        elif kind == "detach":
            h = self._handle_of(session, req)
            self.drop_handle(h, "Detached")
            conn.send({"vevor": "success", "transaction": tr, "session_id": session.id})
        elif kind == "destroy":
            self.end_session(session)
            conn.send({"vevor": "success", "transaction": tr, "session_id": session.id})
        elif kind == "trickle":
            h = self._handle_of(session, req)
            conn.send(ack)
            self._trickle(h, req)
        elif kind == "message":
            h = self._handle_of(session, req)
            body = req.get("body")
            if not isinstance(body, dict):
                raise Fail(E_MISSING if "body" not in req else E_TYPE, "Invalid element type (body)")
            jsep = req.get("jsep")
            if jsep is not None and not (isinstance(jsep, dict) and isinstance(jsep.get("type"), str)
                                         and isinstance(jsep.get("sdp"), str)):
                raise Fail(E_TYPE, "Invalid element type (jsep)")
            await self._message(conn, h, tr, body, jsep, ack)
        else:
            raise Fail(E_REQUEST, f"Unknown request '{kind}'")

    def _trickle(self, h, req):
        cands = req.get("candidates") if isinstance(req.get("candidates"), list) else [req.get("candidate")]
        for c in cands:
            if not isinstance(c, dict) or c.get("completed") is True:
                continue
            line, idx = c.get("candidate"), c.get("sdpMLineIndex")
            if not isinstance(line, str) or not is_int(idx) or idx < 0 or idx > 64:
                continue
            self.record(h.session, {"kind": "candidate", "handle": h.id, "sdpMLineIndex": idx, "candidate": line})
            if h.peer is not None:
                h.peer.add_candidate(idx, line)
            else:
                h.pending_candidates.append((idx, line))

    async def _message(self, conn, h, tr, body, jsep, ack):
        request = body.get("request")
        if request == "create":
            params = dict(body)
            rid = new_text_id()
            self.rooms[rid] = Room(rid, params)
            conn.send({"vevor": "success", "transaction": tr, "session_id": h.session.id, "sender": h.id,
                       "plugindata": {"plugin": PLUGIN, "data": {"videoroom": "created", "room": rid, "permanent": False}}})
            return
        if not isinstance(request, str):
            raise Fail(E_MISSING, "Missing mandatory element (request)")
        if request not in ("join", "configure", "start", "leave", "destroy"):
            raise Fail(E_REQUEST, f"Unknown request '{request}'")
        conn.send(ack)
        if request == "join":
            await self._join(h, tr, body)
        elif request == "configure":
            await self._configure(h, tr, body, jsep)
        elif request == "start":
            await self._start(h, tr, body, jsep)
        elif request == "leave":
            self.leave(h)
        elif request == "destroy":
            self._destroy_room(h, body)

    async def _join(self, h, tr, body):
        room = self.rooms.get(body.get("room")) if isinstance(body.get("room"), str) else None
        if room is None:
            self.event(h, {"videoroom": "event", "error_code": E_NO_ROOM, "error": "No such room"}, transaction=tr)
            return
        ptype = body.get("ptype")
        if ptype == "publisher":
            if h.kind is not None:
                self.event(h, {"videoroom": "event", "error_code": 425, "error": "Already in as a participant"}, transaction=tr)
                return
            if len(room.publishers) >= room.max_publishers:
                self.event(h, {"videoroom": "event", "error_code": E_FULL, "error": "Maximum number of publishers"}, transaction=tr)
                return
            display = body.get("display") if isinstance(body.get("display"), str) else ""
            self.add_publisher(h, room, display, tr)
        elif ptype == "subscriber":
            feed = room.publishers.get(body.get("feed")) if isinstance(body.get("feed"), str) else None
            if feed is None or h.kind is not None:
                self.event(h, {"videoroom": "event", "error_code": E_NO_FEED, "error": "No such feed"}, transaction=tr)
                return
            h.kind, h.room, h.feed_id, h.display = "subscriber", room, feed.feed_id, feed.display
            room.subscribers.add(h)
            events = lambda k, **f: self.media_event(h, k, **f)  # noqa: E731
            h.peer = self._take_ready_peer(feed, events) or media.SubscriberPeer(
                self.loop, f"sub-{h.id}", events, feed.feed, self.media_address)
            if feed.feed.media:
                self._offer(h, tr)
        else:
            raise Fail(E_TYPE, "Invalid element type (ptype)")

    def add_publisher(self, h, room, display, tr=None):
        h.kind, h.room, h.display = "publisher", room, display
        h.feed_id = new_text_id()
        h.feed = media.Feed()
        h.feed.on_first_frame = lambda: self.loop.call_soon_threadsafe(self._ready_peer, h)
        h.bitrate = room.params.get("bitrate") if is_int(room.params.get("bitrate")) else None
        others = [{"id": f, "display": p.display} for f, p in room.publishers.items()]
        room.publishers[h.feed_id] = h
        self.event(h, {"videoroom": "joined", "room": room.id, "id": h.feed_id, "publishers": others}, transaction=tr)
        for f, p in room.publishers.items():
            if p is not h:
                self.event(p, {"videoroom": "event", "room": room.id, "publishers": [{"id": h.feed_id, "display": display}]})

    def _ready_peer(self, pub):
        """Prepares the next subscriber's peer of a publisher's feed, its offer made while nobody
        waits for it (the feed's frames already go through it): a subscriber that joins takes it
        and gets its offer at once. Made when the feed's first frames come (a bot's at its
        start: its frames come within milliseconds), and again once the subscriber who took the
        last one is connected or gone: not while a publisher's or a subscriber's own connection
        is being set up, whose steps it would slow down."""
        if pub.kind != "publisher" or pub.room is None or pub.ready_peer is not None or not pub.feed.media:
            return
        peer = media.SubscriberPeer(self.loop, f"ready-{pub.id}",
                                    lambda k, **f: k == "error" and self.log(f"feed {pub.feed_id}: {f.get('message')}"),
                                    pub.feed, self.media_address)
        peer.prepare()
        pub.ready_peer = peer

    def _take_ready_peer(self, pub, events):
        """The publisher's prepared peer for a new subscriber, or None (none there, or made for
        other media than the feed's now)."""
        peer, pub.ready_peer = pub.ready_peer, None
        if peer is None:
            return None
        if peer.missing_media() or set(peer.sources) != pub.feed.media:
            peer.close()
            return None
        peer.adopt(events)
        return peer

    def _renew_ready_peer(self, pub):
        if pub.ready_peer is not None:
            pub.ready_peer.close()
            pub.ready_peer = None
        self._ready_peer(pub)

    def _offer(self, sub, tr=None):
        """Sends a subscriber the (first or renewed) offer of its feed's media."""
        async def run():
            try:
                sdp = await sub.peer.take_offer()
            except media.MediaError as e:
                self.log(f"subscriber {sub.id}: {e}")
                self.event(sub, {"videoroom": "event", "error_code": E_MEDIA, "error": str(e)}, transaction=tr)
                return
            if sub.peer is None or sub.room is None:
                return
            self.event(sub, {"videoroom": "attached", "room": sub.room.id, "id": sub.feed_id, "display": sub.display},
                       jsep={"type": "offer", "sdp": sdp}, transaction=tr)
        sub.offer_task = self.loop.create_task(run())

    async def _configure(self, h, tr, body, jsep):
        if is_int(body.get("bitrate")):
            h.bitrate = body["bitrate"]
            self.record(h.session, {"kind": "bitrate", "handle": h.id, "bitrate": h.bitrate})
        if h.kind != "publisher":
            self.event(h, {"videoroom": "event", "error_code": 424, "error": "Not a publisher"}, transaction=tr)
            return
        for medium in ("audio", "video"):
            if isinstance(body.get(medium), bool):
                with h.feed.lock:
                    h.feed.relay[medium] = body[medium]
        room = h.room
        if jsep is None:
            self.event(h, {"videoroom": "event", "room": room.id, "configured": "ok"}, transaction=tr)
            return
        if jsep["type"] != "offer":
            raise Fail(E_TYPE, "A publisher sends an offer")
        if h.peer is None:
            h.peer = media.PublisherPeer(self.loop, f"pub-{h.id}", lambda k, **f: self.media_event(h, k, **f), h.feed,
                                         self.media_address)
        peer = h.peer
        try:
            answering = peer.answer(jsep["sdp"])
            # webrtcbin keeps candidates that come before the remote description.
            for idx, line in h.pending_candidates:
                peer.add_candidate(idx, line)
            h.pending_candidates.clear()
            sdp = await answering
        except media.MediaError as e:
            self.event(h, {"videoroom": "event", "error_code": E_MEDIA, "error": str(e)}, transaction=tr)
            return
        if h.room is None or h.peer is not peer:
            return
        before = set(h.feed.media)
        h.feed.media = media.offered_media(jsep["sdp"])
        self.event(h, {"videoroom": "event", "room": room.id, "configured": "ok"},
                   jsep={"type": "answer", "sdp": sdp}, transaction=tr)
        if before and h.feed.media != before:
            self._renew_ready_peer(h)
        for sub in list(room.subscribers):
            if sub.feed_id == h.feed_id and sub.peer is not None and (not before or sub.peer.missing_media()):
                self._offer(sub)

    async def _start(self, h, tr, body, jsep):
        if h.kind != "subscriber" or h.peer is None:
            self.event(h, {"videoroom": "event", "error_code": 424, "error": "Not a subscriber"}, transaction=tr)
            return
        if jsep is None or jsep["type"] != "answer":
            raise Fail(E_MISSING, "Missing mandatory element (jsep answer)")
        try:
            await h.peer.start(jsep["sdp"])
        except media.MediaError as e:
            self.event(h, {"videoroom": "event", "error_code": E_MEDIA, "error": str(e)}, transaction=tr)
            return
        self.event(h, {"videoroom": "event", "room": h.room.id if h.room else body.get("room"), "started": "ok"}, transaction=tr)

    # --- leaving ---

    def leave(self, h):
        """A publisher leaves its room (the others hear "leaving"); a subscriber stops."""
        room = h.room
        if room is None:
            return
        if h.kind == "publisher":
            room.publishers.pop(h.feed_id, None)
            for p in list(room.publishers.values()):
                self.event(p, {"videoroom": "event", "room": room.id, "leaving": h.feed_id})
        else:
            room.subscribers.discard(h)
        self._close_media(h)
        h.room = None
        h.kind = None
        pub = room.publishers.get(h.feed_id) if h.feed_id is not None else None
        if pub is not None and pub is not h:
            self._ready_peer(pub)  # the one who took the last prepared peer may have left early

    def _close_media(self, h):
        if h.offer_task is not None:
            h.offer_task.cancel()
            h.offer_task = None
        if h.peer is not None:
            h.peer.close()
            h.peer = None
            if h.session.conn is not None:
                self.send(h.session, {"vevor": "hangup", "session_id": h.session.id, "sender": h.id, "reason": "Close PC"})
        if h.source is not None:
            h.source.close()
            h.source = None
        if h.ready_peer is not None:
            h.ready_peer.close()
            h.ready_peer = None

    def drop_handle(self, h, reason):
        self.leave(h)
        h.session.handles.pop(h.id, None)

    def _destroy_room(self, h, body):
        room = self.rooms.get(body.get("room")) if isinstance(body.get("room"), str) else h.room
        if room is None:
            self.event(h, {"videoroom": "event", "error_code": E_NO_ROOM, "error": "No such room"})
            return
        members = list(room.publishers.values()) + list(room.subscribers)
        for m in members:
            if m is not h and m.session is not h.session:
                self.event(m, {"videoroom": "destroyed", "room": room.id})
        for m in members:
            self._close_media(m)
            m.room = None
            m.kind = None
        room.publishers.clear()
        room.subscribers.clear()
        self.rooms.pop(room.id, None)

    def end_session(self, s):
        for h in list(s.handles.values()):
            self.drop_handle(h, "Session ended")
        self.sessions.pop(s.id, None)
        if s.conn is not None:
            s.conn.sessions.discard(s)

    def expire(self, s):
        self.send(s, {"vevor": "timeout", "session_id": s.id})
        self.end_session(s)

    def connection_closed(self, conn, clean):
        """A clean close ends the connection's sessions at once; a dropped socket leaves them to
        their timeout."""
        for s in list(conn.sessions):
            if clean:
                self.end_session(s)
            else:
                s.conn = None
        conn.sessions.clear()

    # --- media reports ---

    def media_event(self, h, kind, **fields):
        s = h.session
        if kind == "webrtcup":
            self.send(s, {"vevor": "webrtcup", "session_id": s.id, "sender": h.id})
            if h.kind == "subscriber" and h.room is not None and h.feed_id in h.room.publishers:
                self._ready_peer(h.room.publishers[h.feed_id])
        elif kind == "media":
            self.send(s, {"vevor": "media", "session_id": s.id, "sender": h.id, "type": fields["type"], "receiving": True})
        elif kind == "hangup":
            self.send(s, {"vevor": "hangup", "session_id": s.id, "sender": h.id, "reason": fields.get("reason", "")})
        elif kind == "level":
            self._level(h, fields["dbov"])
        elif kind == "error":
            self.log(f"handle {h.id}: {fields.get('message')}")

    def _level(self, h, dbov):
        room = h.room
        if room is None or h.kind != "publisher" or room.params.get("audiolevel_event") is not True:
            return
        threshold = room.params.get("audio_level_average")
        threshold = threshold if is_int(threshold) else 25
        talking = dbov <= threshold
        if talking != h.talking:
            h.talking = talking
            self.talking_event(h, "talking" if talking else "stopped-talking", dbov)

    def talking_event(self, h, kind, level):
        room = h.room
        if room is None:
            return
        for p in list(room.publishers.values()):
            if not p.session.bot:
                self.event(p, {"videoroom": kind, "room": room.id, "id": h.feed_id, "audio-level-dBov-avg": level})

    # --- bots ---

    def add_bot(self, rid, display, freq=440.0):
        room = self.rooms.get(rid)
        if room is None:
            raise Fail(E_NO_ROOM, "No such room")
        if len(room.publishers) >= room.max_publishers:
            raise Fail(E_FULL, "Maximum number of publishers")
        s = Session(None)
        s.bot = True
        self.sessions[s.id] = s
        h = Handle(s)
        s.handles[h.id] = h
        self.add_publisher(h, room, display)
        h.source = media.Bot(self.loop, f"bot-{h.id}", lambda k, **f: self.media_event(h, k, **f), h.feed, freq)
        self._ready_peer(h)
        return s, h

    # --- controls ---

    def find_handle(self, hid):
        for s in self.sessions.values():
            if hid in s.handles:
                return s.handles[hid]
        return None

    def describe(self):
        rooms = []
        for r in self.rooms.values():
            rooms.append({"room": r.id, "params": r.params,
                          "publishers": [{"id": f, "display": p.display, "handle": p.id, "session": p.session.id,
                                          "bot": p.session.bot, "media": sorted(p.feed.media), "bitrate": p.bitrate}
                                         for f, p in r.publishers.items()],
                          "subscribers": [{"handle": h.id, "session": h.session.id, "feed": h.feed_id} for h in r.subscribers]})
        sessions = [{"id": s.id, "bot": s.bot, "connected": s.conn is not None, "handles": sorted(s.handles)}
                    for s in self.sessions.values()]
        return {"rooms": rooms, "sessions": sessions, "timeout": self.timeout, "mediaPeers": media.Peer.live}

    def stats(self):
        out = []
        for s in self.sessions.values():
            for h in s.handles.values():
                src = h.peer or h.source
                entry = {"handle": h.id, "session": s.id, "kind": h.kind, "feed": h.feed_id, "display": h.display,
                         "bitrate": h.bitrate, "connected": bool(h.peer and h.peer.connected)}
                if src is not None:
                    entry.update(src.stats.snapshot())
                out.append(entry)
        return out

    def received(self, sid, since):
        return [r for r in self.records if r["seq"] > since and (sid is None or r["session"] == sid)]
