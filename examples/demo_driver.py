#!/usr/bin/env python3
"""The demo's driver: chats and calls between example hosts against the local back end.

Starts scripts/devserver (prosody and the Node server on free loopback ports, its own CA, fresh
keys; with calls also the media server and coturn), runs example hosts (alice and bob, later carol,
each with its own device root, the run's CA, the https base URL and the run's keys file), sends
them line commands and waits for their events, printing a readable transcript of these steps:

  1. both register through the REST server and hear that they are connected;
  2. alice sends a text; bob, with the chat closed, receives it; alice hears it acknowledged, then
     delivered; bob marks the chat read; alice hears it seen;
  3. alice sends an image made for this run; bob's automatic download fetches and deciphers it, and
     the file bob holds has the SHA-256 of alice's original;
  4. the server drops bob's connection; bob reconnects by himself and a text alice sent meanwhile
     reaches him once;
  5. alice goes to the background and deletes her first text for everyone (offline: answered
     "Internet Not Available" 800, then success, one deletion queued), comes back to the
     foreground, and after her login the deletion is replayed: bob hears the recall of that id;
  6. the server names alice, bob and carol (an account without a host: a group needs two members
     besides its creator); alice and bob fetch the others' profiles as contacts;
     alice creates a group "Team" with bob and carol; bob hears the group and its notifications;
     alice renames it "Crew"; bob hears "Group name changed from Team to Crew by alice", and both
     hosts' group lists from the server name it "Crew";
  7. both log out and quit;
  8. alice and bob start again and log in; alice places a video call to bob; bob's screen shows it
     and he answers; both report connected; for five seconds each side prints its one-second media
     lines, and every line must show video frames decoded and the other's tone heard; the relay
     (coturn) stops answering: within two lines each side's lines show silence and no frames, and
     once it answers again frames and the tone come back; alice turns her video off: bob's frames stop while her tone goes on; alice ends; both report the end, and
     both call histories list the call (alice outgoing, bob incoming) with a duration within a
     second of the driver's own measure. Printed beside it: the time from "call" to "connected" on
     both sides, from "answer" to the first decoded frame, and each host's CPU while the video
     call is up (from /proc);
  9. carol's host starts and logs in; alice starts a group voice call of the group of step 6 with
     bob and carol; both answer and all three hear the other two on every line; carol leaves:
     alice and bob hear of it, stay connected and hear each other; alice ends;
 10. bob's host stops (his device asleep, still registered for pushes); alice calls him; the back
     end queues a call push for his device; the driver runs the notification extension
     (examples/notification_extension_host.cpp) with it on bob's device root, as the platform
     would: it checks the call with the server and shows an incoming call; alice ends before
     anyone answers; the push of the ended call gives a missed-call notification; bob's host
     starts again, logs in and counts one missed call from alice, which his call history lists;
 11. alice makes a backup of her chats; her host stops and her device root is removed; a new host
     registers as alice on a fresh device root and restores the file; the driver compares the
     new device's recent chats and the history of each, line by line (message ids and statuses
     included), with what the old device listed before the backup.

Calls need media between the hosts, and the media engine's ICE agent skips loopback: when run as
root the driver re-runs itself in a private network namespace (unshare --net), brings lo up and
adds a veth pair (qv0 10.254.0.1/24, qv1 10.254.0.2/24), and runs the back end there with
--media --turn-address 10.254.0.1. The namespace has no other way out and ends with its last
process. Without root, steps 1-7 run on loopback and the call steps fail with "calls need a
private network namespace (run as root)": the run exits 1.

Capture on the hosts uses the media engine's test sources: a moving test picture for the camera
and a 440 Hz tone for the microphone.

Every wait has a timeout; a missing event ends the run with exit status 1 and names the step.
The hosts and the servers are stopped on every path (failure, SIGINT, SIGTERM, the driver's own death: the servers
end with the driver's pipe to them). Keys, passwords and TURN credentials are never printed: the
hosts read the run's keys file and get the call servers from their registration.

  demo_driver.py --host build/demo/examples/quorvane_example [--network wifi] [--timeout-scale N]
                 [--keep-logs DIR] [--extension PATH]

--extension: the example notification extension (by default quorvane_notification_extension_host
beside the host).
"""
import argparse
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The private network of the call steps (as the call tests make theirs): coturn listens on the
# first address.
PRIVATE_NETWORK = (("qv0", "10.254.0.1"), ("qv1", "10.254.0.2"))
TURN_ADDRESS = PRIVATE_NETWORK[0][1]
NO_PRIVATE_NETWORK = "calls need a private network namespace (run as root)"
# A media line's audio level (dB below full scale) above this is the other side's tone heard;
# silence reads -127.
AUDIBLE_DB = -40.0
MEDIA_LINE = r"media (\S+) video (\d+) audio (-?[0-9.]+)"

class StepFailed(Exception):
    pass


class Stopped(Exception):
    """SIGINT or SIGTERM."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def say(text=""):
    print(text, flush=True)


class Host:
    """One example host: its commands on standard input, its events read by a thread."""

    def __init__(self, name, argv, log_path):
        self.name = name
        self.log = open(log_path, "w")
        # A sanitized host's leak check at exit is the exit test's (itest_calls_two_libraries); here
        # LeakSanitizer's stop of the host's threads at exit has crashed its own tracer, which would
        # fail a step that has nothing to do with leaks.
        env = dict(os.environ)
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True, bufsize=1, start_new_session=True, env=env)
        self.events = []  # the "host: " lines, without the prefix
        self.times = []   # when each was read (time.monotonic())
        self.cond = threading.Condition()
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            if line.startswith("host: "):
                with self.cond:
                    self.events.append(line[len("host: "):])
                    self.times.append(time.monotonic())
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.events)

    def send(self, command):
        try:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass  # the wait for its event reports the host's end

    def expect(self, pattern, since, timeout, step, what):
        """The first event at or after index `since` matching `pattern`: (match, index)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(since, len(self.events)):
                    m = regex.fullmatch(self.events[i])
                    if m:
                        return m, i
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    why = "the host ended" if self.closed else "no such event within %.0f s" % timeout
                    raise StepFailed("%s: %s did not hear %s (%s)" % (step, self.name, what, why))
                self.cond.wait(min(left, 0.5))

    def time_of(self, index):
        with self.cond:
            return self.times[index]

    def cpu_seconds(self):
        """The CPU time the host has used so far (user and system, from /proc)."""
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def count(self, pattern):
        regex = re.compile(pattern)
        with self.cond:
            return sum(1 for e in self.events if regex.fullmatch(e))

    def since(self, index):
        with self.cond:
            return self.events[index:]

    def tail(self, n=15):
        with self.cond:
            return self.events[-n:]

    def stop(self, grace=5.0):
        """Ends the host (it has been asked to quit, or is stopped now): its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                return self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                pass
            for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, None)):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout=wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        self.reader.join(timeout=2)
        self.log.close()
        return self.proc.wait()


class DevServer:
    """scripts/devserver: it runs until its standard input (a pipe from this process) closes."""

    def __init__(self, work, timeout, media):
        self.log_path = os.path.join(work, "devserver.log")
        self.log = open(self.log_path, "w")
        argv = [os.path.join(ROOT, "scripts", "devserver")]
        if media:
            argv += ["--media", "--turn-address", TURN_ADDRESS]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.proc.stdout.readline()), daemon=True).start()
        try:
            first = lines.get(timeout=timeout)
        except queue.Empty:
            first = ""
        if not first:
            raise StepFailed("start: the local back end did not start")
        self.info = json.loads(first)
        if not self.info.get("restBaseUrl"):
            raise StepFailed("start: the local back end runs without its REST side (node missing?)")
        if media and not self.info.get("mediaUrl"):
            raise StepFailed("start: the local back end runs without its media server")

    def control(self, path, body):
        request = urllib.request.Request(self.info["controlUrl"] + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read().decode() or "{}")

    def received(self, user):
        url = "%s/control/xmpp/received?since=0&user=%s" % (self.info["controlUrl"], user)
        with urllib.request.urlopen(url, timeout=10) as answer:
            return json.loads(answer.read().decode()).get("stanzas", [])

    def get(self, path):
        with urllib.request.urlopen(self.info["controlUrl"] + path, timeout=10) as answer:
            return json.loads(answer.read().decode() or "{}")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()  # the end of its input stops both servers
            except OSError:
                pass
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGTERM)
                try:
                    self.proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                    self.proc.wait()
        self.log.close()


def has_default_route():
    """Whether the kernel has a default route (IPv4 or IPv6)."""
    try:
        with open("/proc/net/route") as f:
            if any(cols[1] == "00000000" and int(cols[3], 16) & 1 for cols in
                   (line.split() for line in list(f)[1:]) if len(cols) > 3):
                return True
    except OSError:
        pass
    try:
        with open("/proc/net/ipv6_route") as f:
            for line in f:
                cols = line.split()
                if len(cols) >= 10 and cols[0] == "0" * 32 and cols[1] == "00" and cols[9] != "lo":
                    return True
    except OSError:
        pass
    return False


def make_png(path, width=48, height=32):
    """A PNG with this run's random pixels: (its bytes' SHA-256, its size)."""
    pixels = os.urandom(width * height * 3)
    raw = b"".join(b"\x00" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)
    return hashlib.sha256(png).hexdigest(), len(png)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def set_up_private_network():
    """In the fresh network namespace: lo up and the veth pair with its two addresses. An error
    text, or None."""
    (first, first_address), (second, second_address) = PRIVATE_NETWORK
    try:
        with open("/proc/net/dev") as f:  # this namespace's links (after two header lines)
            links = sorted(line.split(":", 1)[0].strip() for line in list(f)[2:])
    except OSError as e:
        return "/proc/net/dev: %s" % e
    if links != ["lo"]:
        return "not a fresh network namespace: it has %s" % ", ".join(links)  # never the machine's own
    for args in (["link", "set", "lo", "up"], ["link", "add", first, "type", "veth", "peer", "name", second],
                 ["addr", "add", first_address + "/24", "dev", first],
                 ["addr", "add", second_address + "/24", "dev", second],
                 ["link", "set", first, "up"], ["link", "set", second, "up"]):
        try:
            done = subprocess.run(["ip"] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as e:
            return "ip: %s" % e
        if done.returncode != 0:
            return "ip %s: %s" % (" ".join(args), done.stdout.strip())
    # Both veth ends live in this namespace, so a packet between their addresses comes back in with
    # a local source, which the kernel drops by default; ICE agents pin each host socket to its
    # interface, so without this every check between the two addresses is lost and each connection
    # waits for them to time out before it is nominated.
    for dev in (first, second):
        try:
            with open("/proc/sys/net/ipv4/conf/%s/accept_local" % dev, "w") as f:
                f.write("1")
        except OSError as e:
            return "accept_local on %s: %s" % (dev, e)
    return None


def enter_private_network(argv):
    """As root, outside a namespace of its own: runs this driver again (the same process, exec) in a
    new network namespace, with --private-network. Returns only when that cannot be done."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return
    if subprocess.run(["unshare", "--net", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        return
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), "--private-network"]
              + argv)


class Demo:
    def __init__(self, args, work, private_network):
        self.args = args
        self.work = work
        self.timeout = 30 * args.timeout_scale
        self.private_network = private_network  # calls can be made
        self.server = None
        self.hosts = {}
        self.roots = {}  # each host's device root
        self.extension = args.extension or os.path.join(os.path.dirname(os.path.abspath(args.host)),
                                                        "quorvane_notification_extension_host")
        self.network = None  # the path the hosts report (--network), if any

    def host(self, name):
        return self.hosts[name]

    def start_host(self, name, network, root=None):
        """Starts `name`'s host on `root` (by default its device root so far, kept from an earlier
        host of the run)."""
        root = root or self.roots.get(name) or os.path.join(self.work, name)
        os.makedirs(root, exist_ok=True)
        self.roots[name] = root
        info = self.server.info
        argv = [self.args.host, "--device-root", root, "--rest-url", info["restBaseUrl"],
                "--rest-ca", info["caFile"], "--ca-file", info["caFile"],
                "--keys", os.path.join(info["runDir"], "keys.json")]
        if network:
            argv += ["--network", network]
        if name in self.hosts:
            self.hosts[name].stop()
        log = os.path.join(self.work, name + ".log")
        for n in range(2, 100):  # a host started again keeps the earlier one's log
            if not os.path.exists(log):
                break
            log = os.path.join(self.work, "%s-%d.log" % (name, n))
        self.hosts[name] = Host(name, argv, log)

    def expect(self, name, pattern, since, step, what, timeout=None):
        return self.host(name).expect(pattern, since, timeout or self.timeout, step, what)

    def stop(self):
        for h in self.hosts.values():
            h.stop()
        if self.server:
            self.server.stop()

    # ---- the run ----

    def run(self):
        if self.private_network:
            say("demo: in a private network namespace (lo, and %s" % ", ".join(
                "%s %s/24" % pair for pair in PRIVATE_NETWORK) + "): nothing reaches outside")
            say("demo: starting the local back end (prosody, the Node server, the media server and coturn on %s, "
                "own CA)" % TURN_ADDRESS)
        else:
            say("demo: starting the local back end (prosody and the Node server, loopback only, own CA)")
        self.media = self.private_network
        self.server = DevServer(self.work, max(60, 60 * self.args.timeout_scale), self.private_network)
        info = self.server.info
        say("demo: XMPP on %s:%s (domain %s), REST at %s" % (info["xmppHost"], info["xmppPort"], info["domain"],
                                                           info["restBaseUrl"]))
        if self.private_network:
            say("demo: media server at %s; capture from the media engine's test sources (a moving test picture "
                "and a 440 Hz tone)" % info["mediaUrl"])
        network = self.args.network
        if not network and not has_default_route():
            network = "wifi"
            say("demo: this machine has no default route: each host reports a Wi-Fi path itself (--network wifi)")
        elif network:
            say("demo: each host reports a %s path itself (--network %s)" % (network, network))
        self.network = network
        for name in ("alice", "bob"):
            self.start_host(name, network)
        for name in ("alice", "bob"):
            self.expect(name, r"ready", 0, "start", "that it is ready")
        self.jids = {}
        self.step1_register()
        first = self.step2_text()
        self.step3_image()
        self.step4_dropped()
        self.step5_recall(first)
        self.step6_group()
        self.step7_logout()
        failed = []
        for number, title, step in ((8, "a video call", self.step8_video_call),
                                    (9, "a group call", self.step9_group_call),
                                    (10, "a missed call pushed to a sleeping device", self.step10_missed_call)):
            if self.private_network:
                step()
            else:
                say("\n[%d] %s: %s" % (number, title, NO_PRIVATE_NETWORK))
                failed.append("step %d (%s)" % (number, title))
        self.step11_backup()
        if failed:
            raise StepFailed("%s: %s" % (", ".join(failed), NO_PRIVATE_NETWORK))
        say("demo: all eleven steps passed")

    def step1_register(self):
        step = "step 1 (register)"
        say("\n[1] alice and bob register through the REST server and log in")
        marks = {}
        for name in ("alice", "bob"):
            marks[name] = self.host(name).mark()
            self.host(name).send("register " + name)
        for name in ("alice", "bob"):
            m, _ = self.expect(name, r"registered: (new login|same user)", marks[name], step, "its registration")
            jid, _ = self.expect(name, r"account (\S+)", marks[name], step, "its account")
            self.jids[name] = jid.group(1)
            self.expect(name, r"connected", marks[name], step, "onConnected")
            say("    %-5s registered (%s) as %s; connected" % (name, m.group(1), self.jids[name]))

    def send_text(self, step, text):
        alice = self.host("alice")
        mark = alice.mark()
        alice.send("send %s %s" % (self.jids["bob"], text))
        m, _ = self.expect("alice", r"send answered: sent (\S+)", mark, step, "the send's answer")
        return m.group(1), mark

    def step2_text(self):
        step = "step 2 (a text)"
        say("\n[2] alice sends a text; bob, with the chat closed, receives it")
        bob = self.host("bob")
        bob.send("close")
        bob_mark = bob.mark()
        text = "hello bob"
        mid, mark = self.send_text(step, text)
        say("    alice sent %s: \"%s\"" % (mid, text))
        self.expect("bob", re.escape("received %s from %s: %s" % (mid, self.jids["alice"], text)), bob_mark, step,
                    "the text")
        say("    bob   received %s from %s: \"%s\"" % (mid, self.jids["alice"], text))
        _, at = self.expect("alice", r"status %s acknowledge" % mid, mark, step, "the server's acknowledgement")
        self.expect("alice", r"status %s delivered" % mid, at + 1, step, "delivered after acknowledge")
        say("    alice heard %s acknowledged by the server, then delivered" % mid)
        bob.send("read " + self.jids["alice"])
        self.expect("bob", r"read marked %s" % re.escape(self.jids["alice"]), bob_mark, step, "the mark")
        self.expect("alice", r"status %s seen" % mid, mark, step, "seen")
        say("    bob   marked the chat read; alice heard %s seen" % mid)
        return mid

    def step3_image(self):
        step = "step 3 (an image)"
        say("\n[3] alice sends an image made for this run; bob's automatic download fetches and deciphers it")
        image = os.path.join(self.work, "original.png")
        digest, size = make_png(image)
        say("    alice's image: %d bytes, SHA-256 %s" % (size, digest))
        bob_mark = self.host("bob").mark()
        alice = self.host("alice")
        mark = alice.mark()
        alice.send("image %s %s" % (self.jids["bob"], image))
        m, _ = self.expect("alice", r"send answered: sent (\S+)", mark, step, "the send's answer")
        mid = m.group(1)
        self.expect("alice", r"media %s upload uploaded .*" % mid, mark, step, "the upload's end")
        say("    alice uploaded and sent %s" % mid)
        self.expect("bob", r"received %s from %s: \[image\]" % (mid, re.escape(self.jids["alice"])), bob_mark, step,
                    "the image message")
        got, _ = self.expect("bob", r"downloaded %s (.+)" % mid, bob_mark, step, "the automatic download")
        path = got.group(1)
        if not os.path.isfile(path):
            raise StepFailed("%s: bob's downloaded file %s does not exist" % (step, path))
        theirs = sha256_of(path)
        if theirs != digest:
            raise StepFailed("%s: bob's file has SHA-256 %s, alice's original %s" % (step, theirs, digest))
        say("    bob   downloaded %s: %d bytes, the same SHA-256" % (mid, os.path.getsize(path)))

    def step4_dropped(self):
        step = "step 4 (a dropped connection)"
        say("\n[4] the server drops bob's connection; bob reconnects by himself")
        bob = self.host("bob")
        bob_mark = bob.mark()
        try:
            dropped = self.server.control("/control/xmpp/drop", {"user": "bob"}).get("dropped", 0)
        except OSError as e:
            raise StepFailed("%s: the control API refused the drop: %s" % (step, e))
        if not dropped:
            raise StepFailed("%s: the server had no session of bob to drop" % step)
        say("    server dropped %d session(s) of bob" % dropped)
        self.expect("bob", r"disconnected", bob_mark, step, "onDisconnected")
        text = "sent while you were away"
        mid, mark = self.send_text(step, text)
        say("    alice sent %s: \"%s\"" % (mid, text))
        _, at = self.expect("bob", r"connected", bob_mark, step, "onConnected again")
        say("    bob   reconnected")
        received = r"received %s from %s: %s" % (mid, re.escape(self.jids["alice"]), re.escape(text))
        self.expect("bob", received, bob_mark, step, "the text sent meanwhile")
        self.expect("alice", r"status %s delivered" % mid, mark, step, "delivered")
        count = bob.count(received)
        if count != 1:
            raise StepFailed("%s: bob heard %s %d times" % (step, mid, count))
        say("    bob   received %s once; alice heard it delivered" % mid)
        self.dropped_text = (mid, received)

    def step5_recall(self, first):
        step = "step 5 (a deletion made offline)"
        say("\n[5] alice goes to the background and deletes her first text for everyone")
        alice = self.host("alice")
        mark = alice.mark()
        alice.send("background")
        self.expect("alice", r"state background", mark, step, "the background")
        self.expect("alice", r"disconnected", mark, step, "onDisconnected in the background")
        say("    alice is in the background, disconnected")
        mark = alice.mark()
        alice.send("recall %s %s" % (self.jids["bob"], first))
        _, at = self.expect("alice", r"recall answered: failure 800 Internet Not Available", mark, step,
                            "the 800 answer")
        self.expect("alice", r"recall answered: success.*", at + 1, step, "the success after the 800 answer")
        say("    alice deleted %s for everyone: answered 800 \"Internet Not Available\", then success (queued)"
            % first)
        bob_mark = self.host("bob").mark()
        mark = alice.mark()
        alice.send("foreground")
        self.expect("alice", r"connected", mark, step, "onConnected in the foreground")
        say("    alice is back in the foreground and logged in")
        self.expect("bob", r"recalled %s" % first, bob_mark, step, "onMessagesDeletedforEveryone with %s" % first)
        recalls = [s for s in self.server.received("alice") if first in s.get("xml", "") and "<recall" in s["xml"]]
        if len(recalls) != 1:
            raise StepFailed("%s: alice's queued deletion went out %d times" % (step, len(recalls)))
        say("    the queued deletion went out once; bob heard %s recalled" % first)

    def group_notification(self, name, group, text, since, step):
        """Waits for the stored group notification `text` of `group`: its index."""
        _, at = self.expect(name, r"group notification %s \S+: %s" % (re.escape(group), re.escape(text)), since,
                            step, "the notification \"%s\"" % text)
        return at

    def group_list(self, name, step):
        """The host's group list from the server, as {group JID: name}."""
        h = self.host(name)
        mark = h.mark()
        h.send("groups")
        self.expect(name, r"groups answered: success.*", mark, step, "the group list's answer")
        m, at = self.expect(name, r"groups fetched (\d+)", mark, step, "didFetchGroups")
        count = int(m.group(1))
        groups = {}
        for i in range(count):
            g, _ = self.expect(name, r"group (\S+): (.*)", at + 1 + i, step, "group %d of the list" % (i + 1))
            groups[g.group(1)] = g.group(2)
        return groups

    def step6_group(self):
        step = "step 6 (a group)"
        say("\n[6] alice creates a group \"Team\" with bob and carol, then renames it \"Crew\"")
        # The accounts' names are the server's, set through its control API (carol has no host: a
        # group needs two members besides its creator); each host keeps the others as contacts.
        users = ("alice", "bob", "carol")
        try:
            for user in users:
                self.server.control("/control/users", {"username": user, "nickName": user})
        except OSError as e:
            raise StepFailed("%s: the control API refused the accounts: %s" % (step, e))
        self.jids["carol"] = "carol@" + self.jids["bob"].split("@", 1)[1]
        say("    the server names alice, bob and carol (%s, an account without a host)" % self.jids["carol"])
        for who in ("alice", "bob"):
            h = self.host(who)
            for other in users:
                if other == who:
                    continue
                mark = h.mark()
                h.send("contact " + self.jids[other])
                self.expect(who, r"contact answered: success %s %s" % (re.escape(self.jids[other]), other), mark,
                            step, "%s's profile" % other)
            say("    %-5s keeps the other two as contacts, named by their profiles" % who)
        alice, bob = self.host("alice"), self.host("bob")
        mark, bob_mark = alice.mark(), bob.mark()
        alice.send("group create Team %s %s" % (self.jids["bob"], self.jids["carol"]))
        created, _ = self.expect("alice", r"group created (\S+)", mark, step, "didCreateGroup")
        answer, _ = self.expect("alice", r"group create answered: success (\S+) (.*)", mark, step,
                                "the creation's answer")
        group, name = answer.group(1), answer.group(2)
        self.group = group
        if not group.startswith(created.group(1) + "@mix.") or name != "Team":
            raise StepFailed("%s: alice's stored group is %s \"%s\" for the created id %s"
                             % (step, group, name, created.group(1)))
        say("    alice heard the group %s created; stored as %s \"%s\"" % (created.group(1), group, name))
        self.expect("bob", r"group member added %s %s by %s" % tuple(map(re.escape, (group, self.jids["bob"],
                                                                                    self.jids["alice"]))),
                    bob_mark, step, "that alice added him")
        at = self.group_notification("bob", group, "Group created", bob_mark, step)
        at = self.group_notification("bob", group, "alice added You", at + 1, step)
        say("    bob   heard the group %s: \"Group created\", then \"alice added You\"" % group)
        mark, bob_mark = alice.mark(), bob.mark()
        alice.send("group rename %s Crew" % group)
        self.expect("alice", r"group rename answered: success.*", mark, step, "the rename's answer")
        renamed = "Group name changed from Team to Crew by alice"
        self.group_notification("bob", group, renamed, bob_mark, step)
        say("    alice renamed it \"Crew\"; bob heard \"%s\"" % renamed)
        for who in ("alice", "bob"):
            listed = self.group_list(who, step)
            if listed.get(group) != "Crew":
                raise StepFailed("%s: %s's group list holds %s as %r" % (step, who, group, listed.get(group)))
            say("    %-5s lists %d group(s) from the server: %s \"Crew\"" % (who, len(listed), group))

    def step7_logout(self):
        step = "step 7 (log out)"
        say("\n[7] both log out")
        mid, received = self.dropped_text
        marks = {}
        for name in ("alice", "bob"):
            marks[name] = self.host(name).mark()
            self.host(name).send("logout")
        for name in ("alice", "bob"):
            self.expect(name, r"logout answered: success.*", marks[name], step, "the logout's answer")
            say("    %-5s logged out" % name)
        if self.host("bob").count(received) != 1:
            raise StepFailed("%s: bob heard %s more than once by the end" % (step, mid))
        for name in ("alice", "bob"):
            self.host(name).send("quit")
            self.expect(name, r"done", marks[name], step, "its end")
            status = self.host(name).stop(grace=self.timeout)
            if status != 0:
                raise StepFailed("%s: %s exited with status %s" % (step, name, status))

    # ---- calls ----

    def log_in_for_calls(self, names, step):
        """Starts the hosts of `names` (each on its device root) and registers them: logged in, with
        their call side set up."""
        for name in names:
            self.start_host(name, self.network)
        for name in names:
            self.expect(name, r"ready", 0, step, "that it is ready")
            self.host(name).send("register " + name)
        for name in names:
            m, _ = self.expect(name, r"registered: (new login|same user)", 0, step, "its registration")
            self.expect(name, r"account %s" % re.escape(self.jids[name]), 0, step, "its account")
            self.expect(name, r"connected", 0, step, "onConnected")
            ready, _ = self.expect(name, r"missed calls \d+|calls unavailable: .*", 0, step, "its call side set up")
            if ready.group(0).startswith("calls unavailable"):
                raise StepFailed("%s: %s: %s" % (step, name, ready.group(0)))
            say("    %-5s registered (%s) and connected; its call side is set up" % (name, m.group(1)))

    def media_lines(self, name, peer, since, count, step, what, heard=True, frames=True, settle=0):
        """Waits for `count` media lines in a row of `name`'s about `peer` from index `since` on,
        each with the other's tone heard (or silence) and video frames decoded (or none). Up to
        `settle` lines before the run may say otherwise (the change just asked), any number with
        None (media starting: the wait's timeout bounds it). The lines: [(frames, level)]."""
        h = self.host(name)
        regex = re.compile(MEDIA_LINE)
        deadline = time.monotonic() + self.timeout
        run, skipped, at = [], 0, since
        while True:
            with h.cond:
                events = h.events[at:]
                closed = h.closed
            for e in events:
                at += 1
                m = regex.fullmatch(e)
                if not m or m.group(1) != peer:
                    continue
                line = (int(m.group(2)), float(m.group(3)))
                if (line[1] > AUDIBLE_DB) == heard and (line[0] > 0) == frames:
                    run.append(line)
                    if len(run) == count:
                        return run
                    continue
                if run or (settle is not None and skipped >= settle):
                    raise StepFailed("%s: %s's media line from %s says video %d audio %.1f (%s)"
                                     % (step, name, peer, line[0], line[1], what))
                skipped += 1
            if closed:
                raise StepFailed("%s: %s ended before %s" % (step, name, what))
            if time.monotonic() > deadline:
                raise StepFailed("%s: %s did not print %d media lines from %s (%s) within %.0f s"
                                 % (step, name, count, peer, what, self.timeout))
            with h.cond:
                h.cond.wait(0.5)

    def first_frames(self, name, peer, since, step):
        """The time of the first media line of `name`'s with video frames decoded from `peer`."""
        _, at = self.expect(name, r"media %s video [1-9]\d* audio .*" % re.escape(peer), since, step,
                            "video frames decoded from %s" % peer)
        return self.host(name).time_of(at)

    def history_line(self, name, step):
        """The newest line of `name`'s call history."""
        h = self.host(name)
        mark = h.mark()
        h.send("calls")
        m, at = self.expect(name, r"calls (\d+)", mark, step, "its call history")
        if int(m.group(1)) < 1:
            raise StepFailed("%s: %s's call history is empty" % (step, name))
        line, _ = self.expect(name, r"call .*", at + 1, step, "its newest call")
        return line.group(0)

    def step8_video_call(self):
        step = "step 8 (a video call)"
        say("\n[8] alice places a video call to bob; five seconds of media; alice's video off; alice ends")
        self.log_in_for_calls(("alice", "bob"), step)
        alice, bob = self.host("alice"), self.host("bob")
        a, b = alice.mark(), bob.mark()
        called = time.monotonic()
        alice.send("call %s video" % self.jids["bob"])
        self.expect("alice", r"call start answered: success", a, step, "the call's start")
        incoming, _ = self.expect("bob", r"incoming call (.+) video", b, step, "the incoming video call")
        say("    alice calls bob (video); bob's screen shows a video call from %s" % incoming.group(1))
        answered = time.monotonic()
        bob.send("answer")
        _, at = self.expect("bob", r"call answered", b, step, "his answer")
        answered_at = bob.time_of(at)
        _, at = self.expect("alice", r"call connected %s" % re.escape(self.jids["bob"]), a, step, "connected")
        alice_connected = alice.time_of(at)
        _, at = self.expect("bob", r"call connected %s" % re.escape(self.jids["alice"]), b, step, "connected")
        bob_connected = bob.time_of(at)
        say("    bob answered; both report connected")
        # Media: once it flows (a first line or two may come before the first frame), five lines
        # in a row on each side with frames decoded and the tone heard.
        cpu = {name: self.host(name).cpu_seconds() for name in ("alice", "bob")}
        cpu_from = time.monotonic()
        for name, peer in (("alice", "bob"), ("bob", "alice")):
            lines = self.media_lines(name, self.jids[peer], a if name == "alice" else b, 5, step,
                                     "frames decoded and the tone heard", settle=None)
            say("    %-5s media from %s, 5 lines: frames %s; audio %s dB" % (
                name, peer, " ".join(str(f) for f, _ in lines), " ".join("%.1f" % l for _, l in lines)))
        cpu_seconds = time.monotonic() - cpu_from
        cpu = {name: (self.host(name).cpu_seconds() or 0) - (used or 0) for name, used in cpu.items()}
        first_frame = {"alice": self.first_frames("alice", self.jids["bob"], a, step),
                       "bob": self.first_frames("bob", self.jids["alice"], b, step)}
        # The relay stops answering: what each side prints says so (silence, no frames) within
        # two lines, not the last level it heard; once the relay answers again, media comes back.
        marks = {"alice": alice.mark(), "bob": bob.mark()}
        self.server.control("/control/turn/pause", {})
        try:
            for name, peer in (("alice", "bob"), ("bob", "alice")):
                self.media_lines(name, self.jids[peer], marks[name], 2, step, "silence and no frames while the relay "
                                 "is paused", heard=False, frames=False, settle=1)
        finally:
            self.server.control("/control/turn/resume", {})
        say("    the relay paused: both sides' media lines show silence and no frames; resumed:")
        marks = {"alice": alice.mark(), "bob": bob.mark()}
        for name, peer in (("alice", "bob"), ("bob", "alice")):
            lines = self.media_lines(name, self.jids[peer], marks[name], 2, step,
                                     "frames decoded and the tone heard after the pause", settle=None)
            say("    %-5s media from %s again: frames %s; audio %s dB" % (
                name, peer, " ".join(str(f) for f, _ in lines), " ".join("%.1f" % l for _, l in lines)))
        # alice's video off: bob's frames stop, her tone goes on.
        since = bob.mark()
        alice.send("video off")
        lines = self.media_lines("bob", self.jids["alice"], since, 2, step, "no frames, the tone still heard",
                                 frames=False, settle=2)
        say("    alice turned her video off; bob's media lines: frames %s, audio %s dB" % (
            " ".join(str(f) for f, _ in lines), " ".join("%.1f" % l for _, l in lines)))
        ended = time.monotonic()
        alice.send("end")
        _, at = self.expect("alice", r"call ended ended here", a, step, "the end")
        ended_at = {"alice": alice.time_of(at)}
        _, at = self.expect("bob", r"call ended hung up by %s" % re.escape(self.jids["alice"]), b, step, "the end")
        ended_at["bob"] = bob.time_of(at)
        say("    alice ended the call; alice: \"ended here\", bob: \"hung up by %s\"" % self.jids["alice"])
        # A history's call starts when that side learns of the answer: bob as he answers, alice
        # when his answer's message reaches her (no line of hers says when, but it is after his
        # answer and before her media connects). It ends when that side learns of the end: alice
        # as she ends it, bob when her end's message reaches him. So each side's duration lies
        # between its shortest and its longest reading of those lines (give or take the history's
        # rounding and the lines' reading).
        connected_at = {"alice": alice_connected, "bob": answered_at}
        for name, direction, peer, state in (("alice", "outgoing", "bob", "OutgoingCall"),
                                             ("bob", "incoming", "alice", "IncomingCall")):
            line = self.history_line(name, step)
            m = re.fullmatch(r"call %s %s video %s (\S+) ([0-9.]+)" % (direction, re.escape(self.jids[peer]), state),
                             line)
            if not m:
                raise StepFailed("%s: %s's newest call is \"%s\", not a %s video call with %s"
                                 % (step, name, line, direction, peer))
            shortest, longest = ended - connected_at[name], ended_at[name] - answered_at
            if not shortest - 0.5 <= float(m.group(2)) <= longest + 0.5:
                raise StepFailed("%s: %s's history says the call lasted %s s, the driver saw %.1f to %.1f s"
                                 % (step, name, m.group(2), shortest, longest))
            say("    %-5s history: %s (the driver saw %.1f to %.1f s)" % (name, line, shortest, longest))
        say("    performance: call to connected %.2f s at alice, %.2f s at bob; answer to the first line with "
            "decoded frames %.2f s at bob, %.2f s at alice (lines come once a second)" % (
                alice_connected - called, bob_connected - called, first_frame["bob"] - answered,
                first_frame["alice"] - answered))
        say("    performance: CPU while the video call was up (%.1f s): alice %.0f%%, bob %.0f%% of one core" % (
            cpu_seconds, 100 * cpu["alice"] / cpu_seconds, 100 * cpu["bob"] / cpu_seconds))

    def step9_group_call(self):
        step = "step 9 (a group call)"
        group = getattr(self, "group", None)
        say("\n[9] alice starts a group voice call of %s with bob and carol; carol leaves; alice ends" % group)
        if not group:
            raise StepFailed("%s: step 6 made no group" % step)
        self.log_in_for_calls(("carol",), step)
        names = ("alice", "bob", "carol")
        marks = {name: self.host(name).mark() for name in names}
        self.host("alice").send("call group %s %s %s voice" % (group, self.jids["bob"], self.jids["carol"]))
        self.expect("alice", r"call start answered: success", marks["alice"], step, "the call's start")
        for name in ("bob", "carol"):
            shown, _ = self.expect(name, r"incoming call (.+)", marks[name], step, "the incoming call")
            if shown.group(1).endswith(" video"):
                raise StepFailed("%s: %s's screen shows a video call" % (step, name))
            self.host(name).send("answer")
        for name in ("bob", "carol"):
            self.expect(name, r"call answered", marks[name], step, "the answer")
            self.expect("alice", r"call connected %s" % re.escape(self.jids[name]), marks["alice"], step,
                        "%s connected" % name)
            self.expect(name, r"call connected %s" % re.escape(self.jids["alice"]), marks[name], step,
                        "alice connected")
        say("    bob and carol answered; alice reports both connected")
        for name in names:
            heard = []
            for other in names:
                if other != name:
                    lines = self.media_lines(name, self.jids[other], marks[name], 3, step,
                                             "the tone of %s heard" % other, frames=False, settle=None)
                    heard.append("%s %s dB" % (other, " ".join("%.1f" % l for _, l in lines)))
            say("    %-5s hears %s" % (name, "; ".join(heard)))
        left = {name: self.host(name).mark() for name in ("alice", "bob")}
        self.host("carol").send("end")
        self.expect("carol", r"call ended ended here", marks["carol"], step, "her end")
        for name in ("alice", "bob"):
            self.expect(name, r"call left %s" % re.escape(self.jids["carol"]), left[name], step, "carol leaving")
        say("    carol left: her call ended; alice and bob heard \"call left %s\"" % self.jids["carol"])
        for name, other in (("alice", "bob"), ("bob", "alice")):
            lines = self.media_lines(name, self.jids[other], left[name], 3, step, "the tone of %s heard" % other,
                                     frames=False, settle=3)
            with self.host(name).cond:
                ended = [e for e in self.host(name).events[left[name]:] if e.startswith("call ended")]
            if ended:
                raise StepFailed("%s: %s's call ended when carol left: %s" % (step, name, ended[0]))
            say("    %-5s still connected, hears %s: %s dB" % (name, other, " ".join("%.1f" % l for _, l in lines)))
        self.host("alice").send("end")
        self.expect("alice", r"call ended ended here", left["alice"], step, "the end")
        m, _ = self.expect("bob", r"call ended (.+)", left["bob"], step, "the end")
        say("    alice ended the call; alice: \"ended here\", bob: \"%s\"" % m.group(1))

    # ---- hosts that come and go (steps 10 and 11) ----

    def ensure_host(self, name, step, root=None):
        """The running host of `name`, or a new one on `root` (by default its device root so far),
        registered and logged in: (host, whether its registration was a new login, its missed-call
        count when its call side is set up)."""
        h = self.hosts.get(name)
        if h is not None and h.proc.poll() is None and root is None:
            return h, False, None
        if h is not None:
            h.stop()
        self.start_host(name, self.network, root or self.roots.get(name))
        self.expect(name, r"ready", 0, step, "that it is ready")
        h = self.host(name)
        mark = h.mark()
        h.send("register " + name)
        m, _ = self.expect(name, r"registered: (new login|same user)", mark, step, "its registration")
        self.expect(name, re.escape("account " + self.jids[name]), mark, step, "its account")
        self.expect(name, r"connected", mark, step, "onConnected")
        calls, _ = self.expect(name, r"missed calls (\d+)|calls unavailable: .*", mark, step,
                               "its call side set up")
        missed = int(calls.group(1)) if calls.group(1) is not None else None
        return h, m.group(1) == "new login", missed

    def quit_host(self, name, step):
        """Asks the host to quit (no logout) and waits for its end."""
        h = self.host(name)
        mark = h.mark()
        h.send("quit")
        self.expect(name, r"done", mark, step, "its end")
        status = h.stop(grace=self.timeout)
        if status != 0:
            raise StepFailed("%s: %s exited with status %s" % (step, name, status))

    def listing(self, name, command, header, step):
        """The lines a listing command prints after its header "HEADER N"."""
        h = self.host(name)
        mark = h.mark()
        h.send(command)
        m, at = self.expect(name, re.escape(header) + r" (\d+)", mark, step, "the answer to \"%s\"" % command)
        lines = []
        for i in range(int(m.group(1))):
            line, _ = self.expect(name, r".*", at + 1 + i, step, "line %d of \"%s\"" % (i + 1, command))
            lines.append(line.group(0))
        return lines

    def chats_of(self, name, step):
        """The host's recent chats and the history of each: [(title, lines)]."""
        recents = self.listing(name, "recents", "recents", step)
        out = [("recent chats", recents)]
        for line in recents:
            jid = line.split()[1]
            out.append(("history of " + jid, self.listing(name, "history " + jid, "history " + jid, step)))
        return out

    # ---- step 10: a missed call pushed to a sleeping device ----

    def call_pushes(self, user, since):
        """The call pushes queued for `user`'s devices after sequence number `since`."""
        return [p for p in self.server.get("/control/calls/pushes").get("pushes", [])
                if p.get("seq", 0) > since and p.get("user") == user and p.get("kind") == "media_call"]

    def await_call_push(self, user, since, status, step, room=None):
        deadline = time.monotonic() + self.timeout
        while True:
            for p in self.call_pushes(user, since):
                payload = p.get("payload") or {}
                if payload.get("call_status") == status and room in (None, payload.get("room_id")) \
                        and payload.get("caller_id") == self.jids["alice"]:
                    return p
            if time.monotonic() > deadline:
                raise StepFailed("%s: the back end queued no %s call push for %s's device (%s)"
                                 % (step, status, user, self.last_call_announcements()))
            time.sleep(0.25)

    def last_call_announcements(self, count=3):
        """The XMPP side's last call announcements as the push outbox read them (status, room,
        each recipient's status, those without a session), for a failure's message."""
        try:
            with open(os.path.join(self.server.info["runDir"], "messages.jsonl")) as f:
                lines = [json.loads(line) for line in f if '"mediacall"' in line]
        except (OSError, ValueError) as e:
            return "no call announcements readable: %s" % e
        shown = []
        for e in lines[-count:]:
            attrs = e.get("attributes") or {}
            shown.append("%s room %s to %s, without a session: %s" % (
                attrs.get("call_status"), attrs.get("room_id"),
                ", ".join("%s %s" % (r.get("jid"), r.get("status")) for r in e.get("recipients") or []),
                ", ".join(e.get("offline") or []) or "none"))
        return "last call announcements: " + ("; ".join(shown) or "none")

    def run_extension(self, name, push, label, step):
        """Runs the notification extension on `name`'s device root with one push, as the platform
        starts it: {member: value} of the content it prepared."""
        info = self.server.info
        push_file = os.path.join(self.work, "push-%s.json" % label)
        with open(push_file, "w") as f:
            json.dump(push["payload"], f)
        log_path = os.path.join(self.work, "extension-%s.log" % label)
        argv = [self.extension, "--device-root", self.roots[name], "--rest-url", info["restBaseUrl"],
                "--rest-ca", info["caFile"], "--keys", os.path.join(info["runDir"], "keys.json"),
                "--app-name", "Quorvane Demo", "--push", push_file]
        with open(log_path, "w") as log:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True,
                                    start_new_session=True)
            try:
                out, _ = proc.communicate(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                raise StepFailed("%s: %s's notification extension did not finish within %.0f s"
                                 % (step, name, self.timeout))
            finally:
                # Gone on every path: a timeout, a failure, SIGINT or SIGTERM while it runs.
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
            log.write(out)
        content = {}
        for line in out.splitlines():
            if line.startswith("host: "):
                key, _, value = line[len("host: "):].partition(" ")
                content[key] = value
        if proc.returncode != 0 or "done" not in content:
            raise StepFailed("%s: %s's notification extension exited with status %s: %s"
                             % (step, name, proc.returncode, " | ".join(out.splitlines()[-6:])))
        return content

    def call_checks(self, since):
        """The call checks ("users/calls/validateCall") the REST server received after `since`."""
        return self.server.get("/control/received?since=%d&endpoint=users/calls/validateCall" % since)

    def step10_missed_call(self):
        step = "step 10 (a missed call pushed to a sleeping device)"
        say("\n[10] bob's device sleeps; alice calls him; the pushes reach his notification extension")
        if not self.media:
            raise StepFailed("%s: calls need a private network namespace (run as root)" % step)
        self.ensure_host("alice", step)
        self.ensure_host("bob", step)
        self.quit_host("bob", step)
        say("    bob's host stopped without logging out: his device stays registered for pushes")
        since = max([p.get("seq", 0) for p in self.server.get("/control/calls/pushes").get("pushes", [])] or [0])
        checks_since = self.call_checks(0).get("next", 0)
        alice = self.host("alice")
        mark = alice.mark()
        alice.send("call %s voice" % self.jids["bob"])
        self.expect("alice", r"call start answered: success", mark, step, "the call's start")
        say("    alice calls bob (voice): it rings out")

        ringing = self.await_call_push("bob", since, "CALLING", step)
        payload = ringing["payload"]
        room = payload.get("room_id", "")
        say("    the back end queued a call push for bob's device (%s channel): %s, room %s, \"%s\""
            % (ringing.get("channel"), payload.get("call_status"), room, payload.get("aps", {}).get("alert", "")))
        shown = self.run_extension("bob", ringing, "ringing", step)
        if shown.get("title") != "alice" or shown.get("body") != "Incoming Audio Call":
            raise StepFailed("%s: bob's extension showed %r / %r for the ringing call, not \"alice\" / "
                             "\"Incoming Audio Call\"" % (step, shown.get("title"), shown.get("body")))
        checks = [r for r in self.call_checks(checks_since).get("requests", [])
                  if (r.get("body") or {}).get("roomId") == room]
        if not checks or checks[-1].get("headers", {}).get("authorization") != "<token of bob>":
            raise StepFailed("%s: the server got no call check of room %s with bob's token from his extension"
                             % (step, room))
        say("    bob's extension checked the call with the server (still valid) and shows \"%s\" / \"%s\""
            % (shown["title"], shown["body"]))

        mark = alice.mark()
        alice.send("end")
        self.expect("alice", r"call ended .*", mark, step, "the call's end")
        say("    alice ends the call before anyone answered")
        ended = self.await_call_push("bob", ringing["seq"], "ENDED", step, room)
        say("    the back end queued the next push for bob's device: %s, room %s"
            % (ended["payload"].get("call_status"), room))
        shown = self.run_extension("bob", ended, "ended", step)
        if shown.get("title") != "alice" or shown.get("body") != "Missed Call":
            raise StepFailed("%s: bob's extension showed %r / %r for the ended call, not \"alice\" / \"Missed Call\""
                             % (step, shown.get("title"), shown.get("body")))
        say("    bob's extension shows a missed-call notification: \"%s\" / \"%s\"" % (shown["title"], shown["body"]))

        _, fresh, missed = self.ensure_host("bob", step)
        if missed != 1:
            raise StepFailed("%s: bob's host counts %s missed calls after his login, not 1" % (step, missed))
        say("    bob's host starts again, logs in (%s) and counts 1 missed call"
            % ("a new login" if fresh else "the same user"))
        calls = self.listing("bob", "calls", "calls", step)
        missed_lines = [c for c in calls if c.startswith("call missed ")]
        from_alice = [c for c in missed_lines if c.split()[2] == self.jids["alice"]]
        if len(missed_lines) != 1 or len(from_alice) != 1:
            raise StepFailed("%s: bob's call history lists %d missed calls (%d from alice), not one from alice: %s"
                             % (step, len(missed_lines), len(from_alice), calls))
        say("    bob's call history: %s" % from_alice[0])

    # ---- step 11: a backup restored on a new device ----

    def step11_backup(self):
        step = "step 11 (a backup restored on a new device)"
        say("\n[11] alice backs up her chats; a new device of hers restores them")
        alice, _, _ = self.ensure_host("alice", step)
        before = self.chats_of("alice", step)
        mark = alice.mark()
        alice.send("backup")
        m, at = self.expect("alice", r"backup finished (.+)|backup failed: (.*)", mark, step, "the backup's end")
        if m.group(2) is not None:
            raise StepFailed("%s: alice's backup failed: %s" % (step, m.group(2)))
        progress = [e for e in alice.since(mark) if e.startswith("backup progress ")]
        path = m.group(1)
        if not os.path.isfile(path):
            raise StepFailed("%s: alice's backup file %s does not exist" % (step, path))
        with open(path) as f:
            header = [f.readline().rstrip("\n") for _ in range(3)]
        saved = os.path.join(self.work, "saved")
        os.makedirs(saved, exist_ok=True)
        kept = shutil.copy(path, saved)
        say("    alice's backup: %d progress reports (%s), %s, %d bytes, records %s"
            % (len(progress), ", ".join(p.split()[-1] for p in progress[:1] + progress[-1:]),
               os.path.basename(path), os.path.getsize(path), header[2]))
        say("    alice's old device lists %d recent chat(s): %s"
            % (len(before[0][1]), ", ".join("%s (%d messages)" % (t[len("history of "):], len(l))
                                            for t, l in before[1:])))
        self.quit_host("alice", step)
        old_root = self.roots["alice"]
        shutil.rmtree(old_root)
        say("    alice's host stopped; her device root is removed; the file was kept aside")

        _, fresh, _ = self.ensure_host("alice", step, os.path.join(self.work, "alice-new-device"))
        if not fresh:
            raise StepFailed("%s: the new device's registration was not a new login" % step)
        empty = self.listing("alice", "recents", "recents", step)
        say("    a new host registered as alice on a fresh device root (a new login): %d recent chat(s)" % len(empty))
        # The groups come from the server (a backup does not carry them); a group's chat is
        # restored into the group the device knows.
        groups = self.group_list("alice", step)
        say("    the new device fetched alice's %d group(s) from the server" % len(groups))
        alice = self.host("alice")
        mark = alice.mark()
        alice.send("restore " + kept)
        m, _ = self.expect("alice", r"restore finished|restore failed: (.*)", mark, step, "the restore's end")
        if m.group(1) is not None:
            raise StepFailed("%s: the restore failed: %s" % (step, m.group(1)))
        progress = [e for e in alice.since(mark) if e.startswith("restore progress ")]
        say("    alice's new device restored the file (%d progress reports, last %s)"
            % (len(progress), progress[-1].split()[-1] if progress else "none"))
        after = self.chats_of("alice", step)
        # What a backup file does not carry, by design: the unread counts (a restored chat counts
        # none), and a group's "Group created" notice, which the device makes itself when it
        # fetches its groups.
        unread = re.compile(r" unread \d+")
        before[0] = (before[0][0], [unread.sub("", line) for line in before[0][1]])
        after[0] = (after[0][0], [unread.sub("", line) for line in after[0][1]])
        made_here = []
        for i, ((_, old), (title, new)) in enumerate(zip(before, after)):
            ids = set(line.split()[1] for line in old)
            extra = [line for line in new if line.split()[1] not in ids and line.endswith(": Group created")]
            made_here += extra
            after[i] = (title, [line for line in new if line not in extra])
        for (title, old), (_, new) in zip(before, after):
            if old != new:
                diff = ["      old: " + o + "\n      new: " + n for o, n in zip(old, new) if o != n]
                raise StepFailed("%s: the %s differ (%d lines before, %d after):\n%s"
                                 % (step, title, len(old), len(new), "\n".join(diff[:5]) or "      (lines missing)"))
        if len(before) != len(after):
            raise StepFailed("%s: the new device lists %d chats, the old one %d" % (step, len(after) - 1,
                                                                                 len(before) - 1))
        for title, lines in before:
            say("    %s: %d line(s), the same on both devices (message ids and statuses included)"
                % (title, len(lines)))
        say("    not in a backup file: the unread counts (the restored chats count none) and the "
            "\"Group created\" notice the group fetch made (%d)" % len(made_here))
        self.quit_host("alice", step)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="the example host (quorvane_example)")
    parser.add_argument("--network", choices=["wifi", "cellular", "wired"],
                        help="the hosts report this path themselves (default: only without a default route)")
    parser.add_argument("--timeout-scale", type=float, default=float(os.environ.get("QOR_TEST_TIMEOUT_SCALE", "1")),
                        help="stretches every wait (sanitizer builds are slower)")
    parser.add_argument("--keep-logs", help="copies the hosts' and servers' logs here at the end")
    parser.add_argument("--private-network", action="store_true", help=argparse.SUPPRESS)  # set when re-run
    parser.add_argument("--extension", help="the example notification extension "
                        "(default: quorvane_notification_extension_host beside the host)")
    args = parser.parse_args()
    if not args.private_network:
        enter_private_network(sys.argv[1:])  # as root: does not return
        private_network = False
    else:
        trouble = set_up_private_network()
        if trouble:
            say("demo: the private network could not be set up (%s)" % trouble)
        private_network = not trouble

    def on_signal(signum, _frame):
        raise Stopped(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    work = tempfile.mkdtemp(prefix="quorvane-demo.")
    demo = Demo(args, work, private_network)
    status = 1
    try:
        demo.run()
        status = 0
    except StepFailed as failure:
        say("\ndemo: FAILED %s" % failure)
        for name, h in demo.hosts.items():
            say("  last events of %s:" % name)
            for e in h.tail():
                say("    " + e)
        log = os.path.join(work, "devserver.log")
        if os.path.exists(log) and os.path.getsize(log):
            say("  the local back end's log (last lines):")
            with open(log, errors="replace") as f:
                for line in f.read().splitlines()[-20:]:
                    say("    " + line)
    except Stopped as stop:
        say("\ndemo: stopped by %s" % stop)
        status = 128 + stop.signum
    finally:
        # A second signal while stopping is ignored: the hosts and servers are stopped first.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        demo.stop()
        say("demo: hosts and local back end stopped")
        if args.keep_logs:
            os.makedirs(args.keep_logs, exist_ok=True)
            for f in os.listdir(work):
                if f.endswith(".log"):
                    shutil.copy(os.path.join(work, f), args.keep_logs)
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
