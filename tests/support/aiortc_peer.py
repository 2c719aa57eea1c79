"""An aiortc peer for the interop test of the call media engine (tests/integration/rtc), driven by
the test over a pipe: one JSON request a line on standard input, one JSON reply a line appended to
the reply file (standard output and error carry aiortc's own log).

    aiortc_peer.py <reply file> <turn url> <username> <password>

The peer gathers through the TURN server only, sends a tone (440 Hz) and a moving picture
(320x240 at 15 fps) and counts what it decodes (the aiortc client of the local back end's media
tests, devserver/media/test/aiortc_client.py). Requests and their replies (each reply also has
"error", empty when the request worked):

    {"op": "offer"}                          -> {"sdp"}  (no BUNDLE group: see aiortc_client)
    {"op": "answer", "sdp"}                  -> {"sdp"}  (answers a remote offer, sending too)
    {"op": "set_answer", "sdp"}              -> {}
    {"op": "candidate", "candidate", "mid"}  -> {}  ("candidate:..." of the other side)
    {"op": "measured"}                       -> {"frames", "audio", "levels", "state"}
    {"op": "close"}                          -> {}  and the peer ends
"""

import asyncio
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "devserver", "media", "test"))

import aiortc_client  # noqa: E402
from aiortc import RTCSessionDescription  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402


class Driven:
    def __init__(self, turn_url, username, password):
        aiortc_client.relay_only()
        self.peer = aiortc_client.AiortcPeer({"domain": turn_url, "username": username, "password": password})

    def add_tracks(self):
        # addTrack takes a transceiver a remote offer made, or makes a sendrecv one.
        self.peer.pc.addTrack(aiortc_client.ToneTrack(440.0))
        self.peer.pc.addTrack(aiortc_client.PictureTrack())

    async def handle(self, request):
        op = request.get("op")
        pc = self.peer.pc
        if op == "offer":
            self.add_tracks()
            return {"sdp": await self.peer.offer()}
        if op == "answer":
            await pc.setRemoteDescription(RTCSessionDescription(sdp=request["sdp"], type="offer"))
            self.add_tracks()
            await pc.setLocalDescription(await pc.createAnswer())
            return {"sdp": pc.localDescription.sdp}
        if op == "set_answer":
            await self.peer.set_answer(request["sdp"])
            return {}
        if op == "candidate":
            text = request["candidate"]
            candidate = candidate_from_sdp(text[len("candidate:"):] if text.startswith("candidate:") else text)
            candidate.sdpMid = request["mid"]
            await pc.addIceCandidate(candidate)
            return {}
        if op == "measured":
            return dict(self.peer.measured(), state=pc.iceConnectionState)
        if op == "close":
            await self.peer.close()
            return {}
        raise ValueError(f"unknown request {op!r}")


async def main():
    replies_path, turn_url, username, password = sys.argv[1:5]
    driven = Driven(turn_url, username, password)
    loop = asyncio.get_running_loop()
    with open(replies_path, "a", encoding="utf-8") as replies:
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:  # the test has gone
                await driven.peer.close()
                return
            if not line.strip():
                continue
            request = json.loads(line)
            try:
                reply = await driven.handle(request)
                reply["error"] = ""
            except Exception as e:  # told to the test, which fails with it
                reply = {"error": f"{type(e).__name__}: {e}"}
            replies.write(json.dumps(reply) + "\n")
            replies.flush()
            if request.get("op") == "close":
                return


if __name__ == "__main__":
    asyncio.run(main())
