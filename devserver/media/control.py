"""The media double's control port (loopback HTTP, JSON in and out), used by tests directly and
through the Node control API as /control/media/<path>.

| request | effect |
|---|---|
| GET /health | {"ok": true} |
| GET /state | rooms (publishers, subscribers), sessions, the session timeout, the media peers open ("mediaPeers") |
| GET /stats | media statistics per handle |
| GET /received?since=N[&session=S] | the requests received, in order, with trickled candidates and bitrates |
| POST /bots {room, display, freq?} | a synthetic publisher → {session, handle, feed} |
| POST /bots/remove {feed} | it leaves (the others hear "leaving") |
| POST /bots/drop {feed} | its socket "drops": it lives until the session timeout |
| POST /sessions/raw {session, text} | the text as one frame to the session's socket |
| POST /sessions/drop {session}, /sessions/close {session} | cut its socket, or close it with 1000 |
| POST /slowlink {handle, count?, lost?} | "slowlink" reports for the handle |
| POST /talking {feed, kind?, level} | "talking" (or kind "stopped-talking") with that level (any JSON) |
| POST /detached {handle} | "detached" for the handle |
| POST /fault {kind, mode: "error" or "stall", count?} | the next requests of that kind answered with "error" or never |
| POST /timeout {seconds} | the session timeout |
| POST /reset | faults, records and the timeout back to their start |
"""

import asyncio
import json
import time
from urllib.parse import parse_qs, urlsplit

import videoroom

MAX_BODY = 1 << 20


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def need(cond, message, status=400):
    if not cond:
        raise ControlError(status, message)


class Control:
    def __init__(self, server):
        self.server = server
        self.room = server.room

    async def serve(self, reader, writer):
        status, out = 200, None
        try:
            line = await asyncio.wait_for(reader.readline(), 10)
            parts = line.decode("latin-1").split()
            need(len(parts) == 3, "bad request line")
            method, target = parts[0], parts[1]
            length = 0
            while True:
                h = await asyncio.wait_for(reader.readline(), 10)
                if h in (b"\r\n", b"\n", b""):
                    break
                name, _, value = h.decode("latin-1").partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            need(0 <= length <= MAX_BODY, "body too large", 413)
            raw = await asyncio.wait_for(reader.readexactly(length), 10) if length else b""
            try:
                body = json.loads(raw) if raw else {}
            except ValueError:
                raise ControlError(400, "body must be JSON")
            need(isinstance(body, dict), "body must be a JSON object")
            url = urlsplit(target)
            query = {k: v[-1] for k, v in parse_qs(url.query).items()}
            out = await self.route(method, url.path, query, body)
            if out is None:
                status, out = 404, {"error": f"no control {method} {url.path}"}
        except ControlError as e:
            status, out = e.status, {"error": str(e)}
        except videoroom.Fail as e:
            status, out = 409, {"error": e.reason, "code": e.code}
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError, ValueError) as e:
            status, out = 400, {"error": f"bad request: {e!r}"}
        except Exception as e:  # a control request must never end the server
            status, out = 500, {"error": repr(e)}
        data = json.dumps(out).encode()
        reason = {200: "OK", 400: "Bad Request", 404: "Not Found", 409: "Conflict", 413: "Too Large"}.get(status, "Error")
        try:
            writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json\r\nContent-Length: {len(data)}\r\n"
                         "Connection: close\r\n\r\n".encode() + data)
            await writer.drain()
            writer.close()
        except ConnectionError:
            pass

    def _session(self, body):
        sid = body.get("session")
        need(videoroom.is_int(sid), "session must be a number")
        s = self.room.sessions.get(sid)
        need(s is not None, f"no session {sid}", 404)
        return s

    def _handle(self, body):
        hid = body.get("handle")
        need(videoroom.is_int(hid), "handle must be a number")
        h = self.room.find_handle(hid)
        need(h is not None, f"no handle {hid}", 404)
        return h

    def _feed(self, body):
        fid = body.get("feed")
        need(isinstance(fid, str), "feed must be a text")
        for r in self.room.rooms.values():
            if fid in r.publishers:
                return r.publishers[fid]
        raise ControlError(404, f"no feed {fid}")

    def _connection(self, s):
        conn = s.conn
        need(conn is not None, "the session has no socket", 409)
        return conn

    async def route(self, method, path, q, b):
        room = self.room
        if method == "GET":
            if path == "/health":
                return {"ok": True}
            if path == "/state":
                return room.describe()
            if path == "/stats":
                return {"handles": room.stats()}
            if path == "/received":
                sid = int(q["session"]) if "session" in q else None
                return {"requests": room.received(sid, int(q.get("since", 0))), "next": room.seq}
            return None
        if method != "POST":
            return None
        if path == "/bots":
            need(isinstance(b.get("room"), str) and isinstance(b.get("display"), str), "room and display are required")
            freq = b.get("freq", 440)
            need(isinstance(freq, (int, float)) and 20 <= freq <= 20000, "freq must be 20..20000")
            s, h = room.add_bot(b["room"], b["display"], float(freq))
            return {"session": s.id, "handle": h.id, "feed": h.feed_id}
        if path == "/bots/remove":
            h = self._feed(b)
            need(h.session.bot, "not a bot")
            room.end_session(h.session)
            return {"removed": h.feed_id}
        if path == "/bots/drop":
            h = self._feed(b)
            need(h.session.bot, "not a bot")
            h.session.dropped_bot = True
            h.session.last = time.monotonic()
            return {"dropped": h.feed_id}
        if path == "/sessions/raw":
            s = self._session(b)
            need(isinstance(b.get("text"), str), "text is required")
            self._connection(s).send(b["text"])
            return {"sent": True}
        if path in ("/sessions/drop", "/sessions/close"):
            s = self._session(b)
            conn = self._connection(s)
            if path.endswith("drop"):
                conn.drop()
            else:
                await conn.close()
            return {"done": True}
        if path == "/slowlink":
            h = self._handle(b)
            count = b.get("count", 1)
            need(videoroom.is_int(count) and 0 < count <= 1000, "count must be 1..1000")
            lost = b.get("lost", 10)
            for _ in range(count):
                room.send(h.session, {"vevor": "slowlink", "session_id": h.session.id, "sender": h.id, "uplink": True, "lost": lost})
            return {"sent": count}
        if path == "/talking":
            h = self._feed(b)
            kind = b.get("kind", "talking")
            need(kind in ("talking", "stopped-talking"), "kind is talking or stopped-talking")
            need("level" in b, "level is required")
            room.talking_event(h, kind, b["level"])
            return {"sent": True}
        if path == "/detached":
            h = self._handle(b)
            room.send(h.session, {"vevor": "detached", "session_id": h.session.id, "sender": h.id})
            return {"sent": True}
        if path == "/fault":
            need(isinstance(b.get("kind"), str), "kind is required")
            need(b.get("mode") in ("error", "stall"), "mode is error or stall")
            count = b.get("count", 1)
            need(videoroom.is_int(count) and count >= 0, "count must be a number")
            room.faults = [f for f in room.faults if f["kind"] != b["kind"]]
            if count:
                room.faults.append({"kind": b["kind"], "mode": b["mode"], "count": count})
            return {"faults": room.faults}
        if path == "/timeout":
            secs = b.get("seconds")
            need(isinstance(secs, (int, float)) and not isinstance(secs, bool) and 0.5 <= secs <= 3600, "seconds must be 0.5..3600")
            room.timeout = float(secs)
            return {"timeout": room.timeout}
        if path == "/reset":
            room.faults = []
            room.records = []
            room.timeout = videoroom.SESSION_TIMEOUT
            return {"reset": True}
        return None
