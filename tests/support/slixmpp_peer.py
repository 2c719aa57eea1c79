#!/usr/bin/python3
"""A third-party XMPP client as another device of a test's user (Debian's python3-slixmpp).

    slixmpp_peer.py REPLIES JID PASSWORD HOST PORT CA_FILE

Logs in over STARTTLS (the CA file's certificates trusted), enables message carbons, sends its
presence and writes "ready" to REPLIES. Then reads one JSON request a line from standard input:
    {"op": "send", "to": JID, "id": ID, "body": TEXT}  a chat message; replies "sent ID"
    {"op": "close"}                                    disconnects and exits
Every reply is one line appended to REPLIES; a failure writes "error TEXT" and exits 1. It ends
with its standard input.
"""
import asyncio
import json
import logging
import sys

import slixmpp

replies_path, jid, password, host, port, ca_file = sys.argv[1:7]


def reply(line):
    with open(replies_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Peer(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(jid, password)
        self.ca_certs = ca_file
        self.register_plugin("xep_0280")  # carbons
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("failed_auth", lambda _: self.fail("authentication refused"))

    def fail(self, text):
        reply("error " + text)
        sys.exit(1)

    async def started(self, _):
        await self.plugin["xep_0280"].enable()
        self.send_presence()
        reply("ready")
        asyncio.ensure_future(self.requests())

    async def requests(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                break
            r = json.loads(line)
            if r["op"] == "send":
                m = self.make_message(mto=r["to"], mbody=r["body"], mtype="chat")
                m["id"] = r["id"]
                m.send()
                reply("sent " + r["id"])
            elif r["op"] == "close":
                break
        self.disconnect()
        await asyncio.sleep(0.5)
        loop.stop()


logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
peer = Peer()
peer.connect((host, int(port)), force_starttls=True)
peer.loop.run_forever()
