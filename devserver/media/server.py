#!/usr/bin/env python3
"""The media-server double of the local back end.

  python3 devserver/media/server.py --run DIR [--host 127.0.0.1] [--port 0] [--control-port 0]

Serves the video-room protocol over wss (subprotocol "vevor-protocol", the run's certificate from
DIR/tls) and a plain HTTP control port on 127.0.0.1. Ports 0 pick free ones. When ready it prints
one JSON line {"mediaUrl", "mediaControlUrl"} and runs until SIGTERM, SIGINT or the end of its
standard input. Media peers are GStreamer webrtcbin (devserver/media/media.py).
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import websockets  # noqa: E402

import control  # noqa: E402
import videoroom  # noqa: E402

SUBPROTOCOL = "vevor-protocol"
MAX_PENDING = 64  # requests of one connection being answered at once; more are refused


def log(msg):
    sys.stderr.write(f"[devserver-media] {msg}\n")
    sys.stderr.flush()


class Connection:
    """One client socket: its sessions and an ordered writer of compact JSON text frames."""

    seq = 0

    def __init__(self, ws):
        Connection.seq += 1
        self.id = Connection.seq
        self.ws = ws
        self.sessions = set()
        self.out = asyncio.Queue()
        self.pending = 0
        self.writer = asyncio.get_running_loop().create_task(self._write())

    def send(self, msg):
        self.out.put_nowait(msg if isinstance(msg, str) else json.dumps(msg, separators=(",", ":")))

    async def _write(self):
        try:
            while True:
                text = await self.out.get()
                await self.ws.send(text)
        except (websockets.ConnectionClosed, asyncio.CancelledError):
            pass

    def drop(self):
        """Cuts the TCP connection without a close frame."""
        self.ws.transport.abort()

    async def close(self):
        await self.ws.close(1000, "closed by the server")


class MediaServer:
    def __init__(self, args):
        self.args = args
        self.loop = asyncio.get_running_loop()
        self.room = videoroom.VideoRoom(self.loop, log, args.media_address)
        self.connections = set()

    def tls(self):
        tls = os.path.join(self.args.run, "tls")
        cert, key = "rest-cert.pem", "rest-key.pem"
        if not os.path.exists(os.path.join(tls, cert)):
            cert, key = "server-cert.pem", "server-key.pem"
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(tls, cert), os.path.join(tls, key))
        return ctx

    async def serve_client(self, ws, _path=None):
        conn = Connection(ws)
        self.connections.add(conn)
        tasks = set()
        try:
            async for frame in ws:
                if not isinstance(frame, str):
                    conn.send({"vevor": "error", "error": {"code": videoroom.E_JSON, "reason": "Text frames only"}})
                    continue
                if conn.pending >= MAX_PENDING:
                    conn.send({"vevor": "error", "error": {"code": videoroom.E_REQUEST, "reason": "Too many requests"}})
                    continue
                conn.pending += 1
                t = self.loop.create_task(self._answer(conn, frame))
                tasks.add(t)
                t.add_done_callback(tasks.discard)
        except websockets.ConnectionClosed:
            pass
        finally:
            clean = ws.close_code in (1000, 1001)
            self.connections.discard(conn)
            self.room.connection_closed(conn, clean)
            conn.writer.cancel()

    async def _answer(self, conn, frame):
        try:
            await self.room.handle_text(conn, frame)
        except Exception as e:  # a request must never end the server
            log(f"request failed: {e!r}")
        finally:
            conn.pending -= 1

    async def run(self):
        self.room.start()
        ws_server = await websockets.serve(
            self.serve_client, self.args.host, self.args.port, ssl=self.tls(), subprotocols=[SUBPROTOCOL],
            max_size=videoroom.MAX_TEXT, max_queue=64, ping_interval=None, compression=None)
        port = ws_server.sockets[0].getsockname()[1]
        ctl = control.Control(self)
        ctl_server = await asyncio.start_server(ctl.serve, "127.0.0.1", self.args.control_port)
        cport = ctl_server.sockets[0].getsockname()[1]
        host = self.args.host if ":" not in self.args.host else f"[{self.args.host}]"
        print(json.dumps({"mediaUrl": f"wss://{host}:{port}/", "mediaControlUrl": f"http://127.0.0.1:{cport}"}), flush=True)
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            self.loop.add_signal_handler(sig, stop.set)
        self.loop.add_reader(sys.stdin.fileno(), lambda: (os.read(sys.stdin.fileno(), 4096) or stop.set()) and None)
        await stop.wait()
        self.loop.remove_reader(sys.stdin.fileno())
        ws_server.close()
        ctl_server.close()
        for s in list(self.room.sessions.values()):
            self.room.end_session(s)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--run", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--media-address", default=None,
                   help="the only address the media peers announce (an IP literal; default: every interface's)")
    args = p.parse_args()

    async def go():
        await MediaServer(args).run()

    asyncio.run(go())


if __name__ == "__main__":
    main()
