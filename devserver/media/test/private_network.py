"""A private network for the media tests, as tests/support/private_network.h makes it for the C++
tests: this process moves into a network namespace of its own with `lo` up and a veth pair
10.254.0.1/24 - 10.254.0.2/24 whose ends take packets with a local source (see _accept_local), so
the back end, coturn and the clients the test starts live there and vanish with it. ICE ignores
loopback, so media goes over the veth addresses.

A test module calls enter() before it imports anything that starts threads (GStreamer, aiortc):
a namespace is changed per thread, and only the threads made after the change inherit it.

    import private_network
    PRIVATE = private_network.enter()
    import support

Without the privilege (not root) enter() changes nothing and returns False; the tests skip with
SKIP. A second call returns the first one's result.
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys

SKIP = "media tests need a private network namespace (run as root)"
TURN_ADDRESS = "10.254.0.1"  # coturn listens here
PEER_ADDRESS = "10.254.0.2"

CLONE_NEWNET = 0x40000000
_state = None


def _ip(*args):
    r = subprocess.run(["ip", *args], capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(f"private network: ip {args[0]} failed: {r.stderr.strip()}\n")
    return r.returncode == 0


def enter():
    global _state
    if _state is not None:
        return _state
    _state = False
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        if err != 1:  # EPERM: not privileged, the plain skip
            sys.stderr.write(f"private network: unshare: {os.strerror(err)}\n")
        return False
    # A namespace that could not be set up is still private (nothing reaches outside), but media
    # cannot flow in it: the tests skip as without the privilege.
    _state = (_ip("link", "set", "lo", "up") and _ip("link", "add", "qv0", "type", "veth", "peer", "name", "qv1")
              and _ip("addr", "add", TURN_ADDRESS + "/24", "dev", "qv0")
              and _ip("addr", "add", PEER_ADDRESS + "/24", "dev", "qv1")
              and _ip("link", "set", "qv0", "up") and _ip("link", "set", "qv1", "up")
              and all(_accept_local(dev) for dev in ("qv0", "qv1")))
    return _state


def _accept_local(dev):
    """Lets the device take packets whose source is an address of this namespace. Both veth ends
    live here, so a packet between the two addresses that leaves by the other end comes back in
    with a local source, which the kernel drops by default. ICE agents pin each host socket to its
    interface (IP_UNICAST_IF), and so every such packet took that path and was lost: a peer's
    candidates on 10.254.0.2 could not reach coturn on 10.254.0.1, and each connection waited for
    those checks to time out before it was nominated."""
    try:
        with open(f"/proc/sys/net/ipv4/conf/{dev}/accept_local", "w") as f:
            f.write("1")
        return True
    except OSError as e:
        sys.stderr.write(f"private network: accept_local on {dev}: {e}\n")
        return False
