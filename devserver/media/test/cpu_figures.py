#!/usr/bin/python3
"""The media double's CPU, for the record in devserver/README.md (as root: it needs the private
network namespace, like the media tests).

    sudo /usr/bin/python3 devserver/media/test/cpu_figures.py [--seconds 10]

Starts scripts/devserver --media, then measures the double's process (user + system time over
the interval, in % of one core) idle, with one bot, with 1 and 4 webrtcbin subscribers of that bot
(relay-only through coturn), and with a webrtcbin client publishing a tone and 320x240 VP8 at
15 fps and one subscriber of it. The clients run in this process, so their CPU is not counted."""

import argparse
import asyncio
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import private_network  # noqa: E402

if not private_network.enter():
    sys.exit(private_network.SKIP)

import support  # noqa: E402
from support import data  # noqa: E402


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


async def cpu_percent(pid, seconds):
    hz = os.sysconf("SC_CLK_TCK")
    before, start = cpu_ticks(pid), asyncio.get_running_loop().time()
    await asyncio.sleep(seconds)
    ticks, elapsed = cpu_ticks(pid) - before, asyncio.get_running_loop().time() - start
    return 100.0 * ticks / hz / elapsed


class Steps(support.RoomSteps):
    pass


async def main(seconds):
    server = support.BackEnd(private_network.TURN_ADDRESS)
    steps = Steps()
    steps.server, steps.turn = server, server.turn_uri()
    await steps.asyncSetUp()
    figures = []

    async def measure(what, settle=2.0):
        await asyncio.sleep(settle)
        figures.append((what, await cpu_percent(server.media_pid, seconds)))
        print(f"{what:<48} {figures[-1][1]:5.1f} %", flush=True)

    try:
        await measure("idle")
        a = await steps.client()
        _, created = await steps.room(a)
        room = data(created)["room"]
        bot = server.ctl("POST", "/bots", {"room": room, "display": "bot@localhost"})
        await measure("one bot")
        subs = []
        for n in (1, 4):
            while len(subs) < n:
                subs.append((await steps.subscribe(a, room, bot["feed"]))[3])
            ok = await support.until(lambda: all(support.receiving(p) for p in subs), 15)
            assert ok, "the subscribers receive nothing"
            await measure(f"one bot, {n} subscriber(s)")
        server.ctl("POST", "/bots/remove", {"feed": bot["feed"]})
        for p in subs:
            p.close()
        _, joined, _, _, _ = await steps.publish(a, room, "alice@localhost")
        await measure("one published stream (received and decoded)")
        _, _, _, hears = await steps.subscribe(a, room, data(joined)["id"])
        assert await support.until(lambda: support.receiving(hears), 15), "the subscriber receives nothing"
        await measure("one published stream, 1 subscriber")
    finally:
        await steps.asyncTearDown()
        server.stop()
    return figures


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=10.0)
    asyncio.run(main(p.parse_args().seconds))
