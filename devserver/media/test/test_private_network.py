"""The tests' private network itself: its two addresses reach each other from sockets pinned to
their own interface, as ICE agents pin their host sockets (IP_UNICAST_IF). Without that, a peer
on 10.254.0.2 cannot reach coturn on 10.254.0.1 and every connection with such a candidate waits
for its checks to time out before it is nominated."""

import os
import select
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import private_network  # noqa: E402

PRIVATE = private_network.enter()

IP_UNICAST_IF = 50  # linux/in.h
WAIT = 5.0  # a bound on the wait for one datagram, not a speed goal


def interface_of(address):
    """The name of the interface that holds the IPv4 address (from `ip -o -4 addr`)."""
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields[3].split("/")[0] == address:
            return fields[1]
    raise AssertionError(f"no interface holds {address}:\n{out}")


def udp(address, pinned_to=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    if pinned_to:
        s.setsockopt(socket.IPPROTO_IP, IP_UNICAST_IF, struct.pack("!I", socket.if_nametoindex(pinned_to)))
    return s


@unittest.skipUnless(PRIVATE, private_network.SKIP)
class PrivateNetworkTest(unittest.TestCase):
    def test_each_address_reaches_both_from_a_socket_pinned_to_its_interface(self):
        turn, peer = private_network.TURN_ADDRESS, private_network.PEER_ADDRESS
        for source, target in ((peer, turn), (turn, peer), (turn, turn), (peer, peer)):
            with self.subTest(source=source, target=target):
                sender, receiver = udp(source, pinned_to=interface_of(source)), udp(target)
                try:
                    payload = f"{source}>{target}".encode()
                    sender.sendto(payload, receiver.getsockname())
                    ready, _, _ = select.select([receiver], [], [], WAIT)
                    self.assertTrue(ready, f"nothing from {source} (pinned) arrived at {target}")
                    data, origin = receiver.recvfrom(64)
                    self.assertEqual(data, payload)
                    self.assertEqual(origin, sender.getsockname())
                finally:
                    sender.close()
                    receiver.close()


if __name__ == "__main__":
    unittest.main()
