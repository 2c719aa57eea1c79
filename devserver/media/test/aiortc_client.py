"""An aiortc peer for the interop check of the media double: it publishes a tone and a moving
picture (320x240 at 15 fps) or receives a feed and measures it (decoded video frames, the audio's
RMS level in dB), like support.WebRtcClient does with webrtcbin.

aiortc 1.4.0 has no relay-only policy of its own: relay_only() makes every ICE agent it creates
gather through the TURN server only (its ICE library supports the policy; aiortc does not pass
it on). An offer of aiortc bundles its media with a group the double's webrtcbin does not accept
from it; offer() leaves the group out, so each medium keeps its own transport."""

import asyncio
import fractions
import math
import time

import aioice
import aiortc.rtcicetransport
import numpy
from aiortc import MediaStreamTrack, RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription
from av import AudioFrame, VideoFrame

RATE = 48000
SAMPLES = 960  # 20 ms
FPS = 15
WIDTH, HEIGHT = 320, 240


class RelayOnlyConnection(aioice.Connection):
    def __init__(self, *args, **kwargs):
        kwargs["transport_policy"] = aioice.TransportPolicy.RELAY
        super().__init__(*args, **kwargs)


def relay_only():
    aiortc.rtcicetransport.Connection = RelayOnlyConnection


class Paced:
    """Real-time pacing of a generated track."""

    def __init__(self, period):
        self.period = period
        self.start = None
        self.n = 0

    async def next(self):
        if self.start is None:
            self.start = time.monotonic()
        else:
            self.n += 1
            delay = self.start + self.n * self.period - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
        return self.n


class ToneTrack(MediaStreamTrack):
    kind = "audio"

    def __init__(self, freq=440.0, volume=0.4):
        super().__init__()
        self.freq, self.volume = freq, volume
        self.pace = Paced(SAMPLES / RATE)

    async def recv(self):
        n = await self.pace.next()
        t = (numpy.arange(SAMPLES) + n * SAMPLES) / RATE
        mono = (numpy.sin(2 * math.pi * self.freq * t) * self.volume * 32767).astype(numpy.int16)
        frame = AudioFrame.from_ndarray(numpy.repeat(mono, 2).reshape(1, -1), format="s16", layout="stereo")
        frame.sample_rate = RATE
        frame.pts = n * SAMPLES
        frame.time_base = fractions.Fraction(1, RATE)
        return frame


class PictureTrack(MediaStreamTrack):
    kind = "video"

    def __init__(self):
        super().__init__()
        self.pace = Paced(1 / FPS)
        x = numpy.arange(WIDTH, dtype=numpy.uint16)
        self.row = numpy.stack([x % 256, (x * 2) % 256, 255 - x % 256], axis=-1).astype(numpy.uint8)

    async def recv(self):
        n = await self.pace.next()
        img = numpy.broadcast_to(numpy.roll(self.row, n * 4, axis=0), (HEIGHT, WIDTH, 3)).copy()
        frame = VideoFrame.from_ndarray(img, format="rgb24")
        frame.pts = n * (90000 // FPS)
        frame.time_base = fractions.Fraction(1, 90000)
        return frame


def without_bundle(sdp):
    return "".join(line for line in sdp.splitlines(keepends=True) if not line.startswith("a=group:BUNDLE"))


class AiortcPeer:
    """One RTCPeerConnection relay-only through `ice_server` (the back end's record
    {"domain", "username", "password"})."""

    def __init__(self, ice_server):
        server = RTCIceServer(urls=ice_server["domain"], username=ice_server["username"],
                              credential=ice_server["password"])
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=[server]))
        self.frames = 0
        self.audio = 0
        self.levels = []
        self.readers = []
        self.pc.on("track", self._track)

    def add_media(self, freq=440.0):
        self.pc.addTransceiver(ToneTrack(freq), direction="sendonly")
        self.pc.addTransceiver(PictureTrack(), direction="sendonly")

    def _track(self, track):
        self.readers.append(asyncio.ensure_future(self._read(track)))

    async def _read(self, track):
        try:
            while True:
                frame = await track.recv()
                if track.kind == "video":
                    self.frames += 1
                else:
                    pcm = frame.to_ndarray().astype(numpy.float64) / 32768.0
                    rms = math.sqrt(float(numpy.mean(pcm * pcm))) if pcm.size else 0.0
                    self.audio += 1
                    self.levels.append(20 * math.log10(rms) if rms > 0 else -200.0)
        except Exception:  # the track ended
            pass

    async def offer(self):
        await self.pc.setLocalDescription(await self.pc.createOffer())
        return without_bundle(self.pc.localDescription.sdp)

    async def set_answer(self, sdp):
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="answer"))

    async def answer(self, offer_sdp):
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=offer_sdp, type="offer"))
        await self.pc.setLocalDescription(await self.pc.createAnswer())
        return self.pc.localDescription.sdp

    def measured(self):
        return {"frames": self.frames, "audio": self.audio, "levels": list(self.levels[-50:])}

    async def close(self):
        for r in self.readers:
            r.cancel()
        await self.pc.close()
