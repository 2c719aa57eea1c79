#!/usr/bin/env python3
"""A hostile media server for the media-server channel's tests: wss on 127.0.0.1 with the given
certificate. It selects the subprotocol given by --select ("" selects none) whatever the client
offers, and on every connection sends, in order: a 2 MiB text, a binary frame, a text nested 100
deep, then an "ack"; then it keeps the connection open until the client closes it.

  hostile_media_server.py --cert C --key K [--select P]

Prints {"url": "wss://127.0.0.1:PORT/"} once listening; runs until its standard input ends.
"""

import argparse
import asyncio
import json
import os
import ssl
import sys

import websockets


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--select", default="vevor-protocol")
    args = p.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)

    async def serve(ws, _path=None):
        try:
            await ws.send('{"vevor":"event","x":"' + "a" * (2 << 20) + '"}')
            await ws.send(b"\x00\x01binary")
            await ws.send('{"vevor":"event","x":' + "[" * 100 + "]" * 100 + "}")
            await ws.send('{"vevor":"ack","transaction":"ABCDEFGHIJKL"}')
            await ws.wait_closed()
        except websockets.ConnectionClosed:
            pass

    def select(client, server):
        return args.select or None

    server = await websockets.serve(serve, "127.0.0.1", 0, ssl=ctx, subprotocols=["any"], select_subprotocol=select,
                                    max_size=1 << 20, ping_interval=None, compression=None)
    port = server.sockets[0].getsockname()[1]
    print(json.dumps({"url": f"wss://127.0.0.1:{port}/"}), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_reader(sys.stdin.fileno(), lambda: (os.read(sys.stdin.fileno(), 4096) or stop.set()) and None)
    await stop.wait()
    server.close()


asyncio.run(main())
