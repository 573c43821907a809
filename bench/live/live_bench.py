#!/usr/bin/env python3
"""Live loss on a veth flood: what Hostloom folds against what tcpdump captures.

A namespace of our own holds one end of a veth pair; frame_flood sends a fixed
number of 60-byte TCP/UDP frames out of it at rising rates, and on the other
end, one after the other, Hostloom (its Release binary, capturing that end
after a POST /set-interface) and two tcpdump runs (default buffer, and
-B 4096) take them. Per flood it reads what each got (for Hostloom, the sum
of the edge counts that GET /graph gives once the counts stand still; for
tcpdump its "packets captured" line), its CPU time from /proc/<pid>/stat and
its peak RSS. Rounds interleave the receivers so a busy machine weighs on all
alike; the table shows medians.

Two modes: "empty" starts a fresh Hostloom per flood; "prefilled" gives one
Hostloom per round PREFILL distinct conversations first and then floods
conversations it already holds. Between its floods the prefilled Hostloom is
switched to an idle veth and stopped (SIGSTOP), so it takes no CPU from the
other receivers. --reference adds a second build (the one before a change)
to the same rounds, so both meet the same machine load.

A third mode, "stall", asks how long a stopped Hostloom may stay stopped
before the kernel ring drops frames: a fresh Hostloom per flood takes a flood
at --stall-rate, is stopped (SIGSTOP) for each of --stalls milliseconds in
the middle of it and let go on (SIGCONT); then GET /stats gives the frames
it read and libpcap's kernel drops, and GET /graph what it folded.

    sudo bench/live/live_bench.py --build build/bench [--rounds 3]
        [--frames 1000000] [--rates 50000,100000,200000,400000,800000,0]
        [--modes empty,prefilled] [--prefill 1000000] [--max-edges N]
        [--reference BINARY] [--page] [--senders 4]
    sudo bench/live/live_bench.py --modes stall [--stalls 400,600,1000]
        [--stall-rate 100000]
    bench/live/live_bench.py --table-from STDERR_OF_A_RUN

--page connects one page to every Hostloom from its start: a WebSocket on
/ws that reads all it is sent (its snapshot and every delta), so the server
holds what it holds for a real page. A prefill then also reports the
resident memory (VmRSS) at its end, divided by the edges in the graph.

Rate 0 is as fast as the sender goes. Everything runs in a namespace and on
veth pairs made here and removed on every exit; all waits are bounded.
"""

import argparse
import base64
import http.client
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types

HOSTS = 1000
CONVERSATIONS = 20000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
START_TIMEOUT = 20.0
SETTLE_LIMIT = 60.0
# What the CPU window takes in after the sender ends: the receivers drain
# their buffers by then.
CPU_TAIL = 1.0
LOSS_LIMIT = 1.0  # per cent of the frames sent
COUNT_PATTERN = re.compile(rb'"count":(\d+)')
# Flood time around a stall: the ring is emptied before it, and after it the
# reader catches up while frames still come.
STALL_LEAD = 1.0
STALL_TAIL = 1.0
# /stats reads libpcap's drop count every 250 ms; a look this much later
# includes the last of them.
STATS_SETTLE = 0.6

TCPDUMP = "tcpdump"
TCPDUMP_BIG = "tcpdump -B 4096"


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


class Veths:
    """A namespace with the sending ends of two veth pairs: `flood` carries
    the traffic, `idle` never carries any and parks a Hostloom between its
    floods. close() removes whatever open() got to make."""

    def __init__(self):
        tag = str(os.getpid())
        self.namespace = "hlbench" + tag
        self.flood = "hlbf" + tag
        self.idle = "hlbi" + tag
        self._peers = {self.flood: "hlbfp" + tag, self.idle: "hlbip" + tag}
        octet = os.getpid() % 64 * 4
        self._addresses = {self.flood: f"198.19.250.{octet + 1}/30",
                           self.idle: f"198.19.251.{octet + 1}/30"}

    def open(self):
        run("ip", "netns", "add", self.namespace)
        for host, peer in self._peers.items():
            run("ip", "link", "add", host, "type", "veth", "peer", "name", peer,
                "netns", self.namespace)
            # No IPv6 on either end: its router and neighbour chatter would
            # be frames nobody sent.
            run("sysctl", "-qw", f"net.ipv6.conf.{host}.disable_ipv6=1")
            self.inside("sysctl", "-qw", f"net.ipv6.conf.{peer}.disable_ipv6=1")
            run("ip", "addr", "add", self._addresses[host], "dev", host)
            run("ip", "link", "set", host, "up")
            self.inside("ip", "link", "set", peer, "up")
        self.flood_mac = mac_of(self.flood)
        self.sender = self._peers[self.flood]
        self.sender_mac = self.inside("cat", f"/sys/class/net/{self.sender}/address").stdout.strip()

    def inside(self, *command):
        return run("ip", "netns", "exec", self.namespace, *command)

    def received(self):
        with open(f"/sys/class/net/{self.flood}/statistics/rx_packets") as f:
            return int(f.read())

    def close(self):
        for host in self._peers:
            run("ip", "link", "del", host, check=False)
        run("ip", "netns", "del", self.namespace, check=False)


def mac_of(interface):
    with open(f"/sys/class/net/{interface}/address") as f:
        return f.read().strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pid):
    return status_kb(pid, "VmRSS") / 1024


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Flood:
    """One run of the senders; their result lines added up as a dict.

    One sender process tops out near 350,000 frames/s here (its CPU goes to
    the frames' way through the kernel, not to building them), so a flood is
    split between `--senders` processes, each with its own socket, its share
    of the frames and of the rate, and the conversations that follow the
    share before it: together they send what one sender would."""

    def __init__(self, args, veths):
        self.args = args
        self.veths = veths
        self.senders = getattr(args, "senders", 1)

    def _command(self, rate, frames, conversations, first):
        return ["ip", "netns", "exec", self.veths.namespace, self.args.flood,
                "--interface", self.veths.sender, "--source-mac", self.veths.sender_mac,
                "--destination-mac", self.veths.flood_mac, "--frames", str(frames),
                "--rate", str(rate), "--hosts", str(HOSTS), "--conversations", str(conversations),
                "--first", str(first)]

    def send(self, rate, frames, conversations):
        return self.finish(self.start(rate, frames, conversations))

    def start(self, rate, frames, conversations):
        """The senders, running: finish() waits for them and reads their lines."""
        count = max(1, min(self.senders, frames))
        senders = []
        first = 0
        for index in range(count):
            share = frames // count + (1 if index < frames % count else 0)
            senders.append(subprocess.Popen(
                self._command(rate / count, share, conversations, first % conversations),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True))
            first += share
        return senders

    @staticmethod
    def finish(senders):
        results = []
        try:
            for sender in senders:
                out, err = sender.communicate(timeout=SETTLE_LIMIT)
                if sender.returncode != 0:
                    raise RuntimeError(f"frame_flood failed: {err}")
                results.append({k: float(v) for k, v in (f.split("=") for f in out.split())})
        except subprocess.TimeoutExpired:
            raise RuntimeError("frame_flood did not end in time")
        finally:
            for sender in senders:
                if sender.poll() is None:
                    sender.kill()
                    sender.wait()
        # They start together, so the slowest one's time is the flood's.
        sent = sum(r["sent"] for r in results)
        seconds = max(r["seconds"] for r in results)
        return {"sent": sent, "seconds": seconds, "rate": sent / seconds if seconds else 0.0}


class Page:
    """A page's WebSocket on /ws that takes in everything the server sends.
    The frames are not parsed: only their bytes are counted, which is all the
    server needs of a reader that keeps up."""

    def __init__(self, port):
        self.received = 0
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=START_TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self._socket.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                              f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                              f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            data = self._socket.recv(4096)
            if not data:
                raise RuntimeError("/ws closed during the handshake")
            answer += data
        head, rest = answer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"/ws refused: {head!r}")
        self.received = len(rest)
        self._socket.settimeout(None)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = self._socket.recv(1 << 20)
            except OSError:
                return
            if not data:
                return
            self.received += len(data)

    def close(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._reader.join(timeout=START_TIMEOUT)
        self._socket.close()


class Hostloom:
    """The real binary with its log in a scratch folder and a stub browser
    opener, driven over its HTTP API as the page drives it."""

    def __init__(self, binary, scratch, options=(), page=False):
        self.folder = tempfile.mkdtemp(dir=scratch)
        stubs = os.path.join(self.folder, "stubs")
        os.mkdir(stubs)
        opener = os.path.join(stubs, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, 0o755)
        environment = {k: v for k, v in os.environ.items() if not k.startswith("SUDO_")}
        environment.update(TMPDIR=self.folder, PATH=stubs)
        self.process = subprocess.Popen([binary, *options], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        self.port = self._wait_for_port()
        self.page = Page(self.port) if page else None

    def _log(self):
        try:
            with open(os.path.join(self.folder, "hostloom-log.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def _wait_for_port(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            found = re.search(r"Server starting on http://[^:]+:(\d+)", self._log())
            if found:
                return int(found.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("hostloom did not start:\n" + self._log())

    def _request(self, method, path, body=None, timeout=60):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            headers = {"Origin": f"http://127.0.0.1:{self.port}"}
            if body is not None:
                headers["Content-Type"] = "application/json"
            connection.request(method, path, body=body, headers=headers)
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()

    def select(self, interface):
        status, body = self._request("POST", "/set-interface",
                                     body='{"interface":"%s"}' % interface)
        if status != 200:
            raise RuntimeError(f"/set-interface {interface}: {status} {body!r}")

    def graph(self):
        """Edges and the sum of their counts in the current snapshot."""
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            status, body = self._request("GET", "/graph")
            if status == 200:
                counts = COUNT_PATTERN.findall(body)
                return len(counts), sum(int(c) for c in counts)
            if time.monotonic() > deadline:
                raise RuntimeError(f"/graph: {status} {body!r}")
            time.sleep(0.1)

    def stats(self):
        """GET /stats as a dict."""
        status, body = self._request("GET", "/stats")
        if status != 200:
            raise RuntimeError(f"/stats: {status} {body!r}")
        return json.loads(body)

    def settled_graph(self, since):
        """The graph once the snapshot no longer changes: two looks in a row
        alike, far enough apart that a refresh (once a second, or however
        long a big graph takes to encode) fell between them."""
        time.sleep(max(0.0, since + CPU_TAIL - time.monotonic()))
        began = time.monotonic()
        last = self.graph()
        gap = max(1.2, 2 * (time.monotonic() - began) + 1.0)
        deadline = began + SETTLE_LIMIT
        while time.monotonic() < deadline:
            time.sleep(gap)
            now = self.graph()
            if now == last:
                return now
            last = now
        return last

    def pause(self, idle):
        self.select(idle)
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self, interface):
        os.kill(self.pid, signal.SIGCONT)
        self.select(interface)

    def close(self):
        if self.page is not None:
            self.page.close()
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGCONT)
            self.process.kill()
            self.process.wait()


class Bench:
    def __init__(self, args, veths, scratch):
        self.args = args
        self.veths = veths
        self.scratch = scratch
        self.flood = Flood(args, veths)
        self.rows = []  # (mode, receiver, rate, round, figures)
        self.prefilled = {}  # build name: its long-lived Hostloom
        self.stall_rows = []  # (receiver, stall ms, round, figures)
        self.memory_rows = []  # (build, round, figures) at the end of each prefill

    def record(self, mode, receiver, rate, round_number, figures):
        self.rows.append((mode, receiver, rate, round_number, figures))
        shown = " ".join(f"{k}={v:.6g}" for k, v in figures.items())
        print(f"round {round_number} {mode} {receiver} rate {rate or 'max'}: {shown}",
              file=sys.stderr, flush=True)

    def measured(self, pid, rate, got_before, got_after):
        """Floods at `rate` while `pid` receives; got_* read what it has."""
        cpu_before = cpu_seconds(pid)
        received_before = self.veths.received()
        started = time.monotonic()
        sent = self.flood.send(rate, self.args.frames, CONVERSATIONS)
        ended = time.monotonic()
        time.sleep(CPU_TAIL)
        cpu = cpu_seconds(pid) - cpu_before
        window = time.monotonic() - started
        rss = peak_rss_mb(pid)
        arrived = self.veths.received() - received_before
        got = got_after(ended) - got_before
        return {
            "sent": sent["sent"], "send_rate": sent["rate"], "arrived": arrived, "got": got,
            "got_pct": 100.0 * got / sent["sent"],
            "cpu_pct": 100.0 * cpu / window,
            "cpu_us_per_frame": 1e6 * cpu / got if got else float("nan"),
            "peak_rss_mb": rss,
        }

    def tcpdump(self, rate, round_number, big_buffer):
        command = ["tcpdump", "-n", "-i", self.veths.flood, "-w", "/dev/null"]
        if big_buffer:
            command[1:1] = ["-B", "4096"]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        try:
            # tcpdump says "listening on" once its capture is open.
            line = process.stderr.readline()
            if "listening on" not in line:
                raise RuntimeError("tcpdump did not start: " + line)
            captured = {}

            def stop(_ended):
                process.send_signal(signal.SIGINT)
                rest = process.communicate(timeout=START_TIMEOUT)[1]
                found = re.search(r"(\d+) packets? captured", rest)
                if not found:
                    raise RuntimeError("no capture count from tcpdump: " + rest)
                captured["n"] = int(found.group(1))
                return captured["n"]

            figures = self.measured(process.pid, rate, 0, stop)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.record("all", TCPDUMP_BIG if big_buffer else TCPDUMP, rate, round_number, figures)

    def hostloom_empty(self, build, rate, round_number):
        name, binary = build
        hostloom = Hostloom(binary, self.scratch, self.args.hostloom_options, self.args.page)
        try:
            hostloom.select(self.veths.flood)
            figures = self.measured(hostloom.pid, rate, 0,
                                    lambda ended: hostloom.settled_graph(ended)[1])
        finally:
            hostloom.close()
        self.record("empty", name, rate, round_number, figures)

    def start_prefilled(self, build, round_number):
        name, binary = build
        hostloom = Hostloom(binary, self.scratch, self.args.hostloom_options, self.args.page)
        self.prefilled[name] = hostloom
        idle_rss = rss_mb(hostloom.pid)
        hostloom.select(self.veths.flood)
        started = time.monotonic()
        # Frames it lost leave their conversations out; sending the whole set
        # again fills them in (the others only count up).
        for _ in range(self.args.prefill_passes):
            self.flood.send(self.args.prefill_rate, self.args.prefill, self.args.prefill)
            edges, _ = hostloom.settled_graph(time.monotonic())
            if edges >= self.args.prefill * (100.0 - LOSS_LIMIT) / 100.0:
                break
        print(f"round {round_number} prefill of {name}: {edges} edges in "
              f"{time.monotonic() - started:.1f} s, peak RSS "
              f"{peak_rss_mb(hostloom.pid):.0f} MB", file=sys.stderr, flush=True)
        if hostloom.page is not None:
            self.memory(hostloom, name, round_number, edges, idle_rss)
        hostloom.edges = edges
        hostloom.pause(self.veths.idle)

    def memory(self, hostloom, name, round_number, edges, idle_rss):
        """Resident memory of a prefilled Hostloom with its page connected,
        once the page has had the last refresh (its bytes no longer grow)."""
        deadline = time.monotonic() + SETTLE_LIMIT
        received = -1
        while hostloom.page.received != received and time.monotonic() < deadline:
            received = hostloom.page.received
            time.sleep(1.5)
        rss = rss_mb(hostloom.pid)
        # The binary's own pages count in VmRSS and do not grow with the
        # graph; RssAnon leaves them out.
        anonymous = status_kb(hostloom.pid, "RssAnon") / 1024
        figures = {
            "edges": edges, "idle_rss_mb": idle_rss, "rss_mb": rss, "anon_rss_mb": anonymous,
            "peak_rss_mb": peak_rss_mb(hostloom.pid), "page_mb": hostloom.page.received / 1e6,
            "rss_bytes_per_edge": rss * 2**20 / edges if edges else float("nan"),
            "grown_bytes_per_edge": (rss - idle_rss) * 2**20 / edges if edges else float("nan"),
            "anon_bytes_per_edge": anonymous * 2**20 / edges if edges else float("nan"),
        }
        self.memory_rows.append((name, round_number, figures))
        shown = " ".join(f"{k}={v:.6g}" for k, v in figures.items())
        print(f"round {round_number} memory {name}: {shown}", file=sys.stderr, flush=True)

    def hostloom_prefilled(self, build, rate, round_number):
        name = build[0]
        hostloom = self.prefilled[name]
        hostloom.resume(self.veths.flood)
        try:
            _, before = hostloom.settled_graph(time.monotonic())
            figures = self.measured(hostloom.pid, rate, before,
                                    lambda ended: hostloom.settled_graph(ended)[1])
            figures["edges"] = hostloom.edges
        finally:
            hostloom.pause(self.veths.idle)
        self.record("prefilled", prefilled_name(name), rate, round_number, figures)

    def hostloom_stalled(self, build, stall_ms, round_number):
        """A flood at --stall-rate with the receiving Hostloom stopped for
        `stall_ms` in its middle."""
        name, binary = build
        rate = self.args.stall_rate
        frames = int(rate * (STALL_LEAD + stall_ms / 1000 + STALL_TAIL))
        hostloom = Hostloom(binary, self.scratch, self.args.hostloom_options, self.args.page)
        try:
            hostloom.select(self.veths.flood)
            received_before = self.veths.received()
            sender = self.flood.start(rate, frames, CONVERSATIONS)
            try:
                time.sleep(STALL_LEAD)
                os.kill(hostloom.pid, signal.SIGSTOP)
                time.sleep(stall_ms / 1000)
            finally:
                os.kill(hostloom.pid, signal.SIGCONT)
            sent = self.flood.finish(sender)
            ended = time.monotonic()
            arrived = self.veths.received() - received_before
            _, folded = hostloom.settled_graph(ended)
            time.sleep(STATS_SETTLE)
            stats = hostloom.stats()
        finally:
            hostloom.close()
        drops = stats["kernelDrops"]
        figures = {
            "sent": sent["sent"], "send_rate": sent["rate"], "arrived": arrived,
            "frames_read": stats["framesRead"], "kernel_drops": drops, "folded": folded,
            "folded_pct": 100.0 * folded / sent["sent"],
            # Drops stand for the flood time they would have filled; the
            # ring held the rest of the stop.
            "held_ms": max(0.0, stall_ms - 1000.0 * drops / sent["rate"]),
        }
        self.stall_rows.append((name, stall_ms, round_number, figures))
        shown = " ".join(f"{k}={v:.6g}" for k, v in figures.items())
        print(f"round {round_number} stall {name} stop {stall_ms} ms: {shown}",
              file=sys.stderr, flush=True)

    def run_stalls(self):
        for round_number in range(1, self.args.rounds + 1):
            steps = [(build, stall) for stall in self.args.stalls for build in self.args.builds]
            shift = (round_number - 1) % len(steps)
            for build, stall in steps[shift:] + steps[:shift]:
                self.hostloom_stalled(build, stall, round_number)

    def receivers(self):
        steps = [lambda rate, n: self.tcpdump(rate, n, False),
                 lambda rate, n: self.tcpdump(rate, n, True)]
        for build in self.args.builds:
            if "empty" in self.args.modes:
                steps.append(lambda rate, n, b=build: self.hostloom_empty(b, rate, n))
            if "prefilled" in self.args.modes:
                steps.append(lambda rate, n, b=build: self.hostloom_prefilled(b, rate, n))
        return steps

    def run(self):
        if "stall" in self.args.modes:
            self.run_stalls()
        if not self.args.modes & {"empty", "prefilled"}:
            return
        steps = self.receivers()
        for round_number in range(1, self.args.rounds + 1):
            try:
                if "prefilled" in self.args.modes:
                    for build in self.args.builds:
                        self.start_prefilled(build, round_number)
                for rate in self.args.rates:
                    # A different receiver goes first in each round.
                    shift = (round_number - 1) % len(steps)
                    for step in steps[shift:] + steps[:shift]:
                        step(rate, round_number)
            finally:
                for hostloom in self.prefilled.values():
                    hostloom.close()
                self.prefilled.clear()


def prefilled_name(name):
    return name + ", prefilled"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def median(rows, key):
    # A figure a log of an earlier version lacks is left out, not an error.
    values = [figures[key] for figures in rows if figures.get(key) == figures.get(key, 0.0)]
    return statistics.median(values) if values else float("nan")


def stall_table(bench, args):
    if not bench.stall_rows:
        return
    print(f"\nHostloom stopped (SIGSTOP) mid-flood at {args.stall_rate} frames/s of 60 B, "
          f"{STALL_LEAD:.0f} s of flood before the stop and {STALL_TAIL:.0f} s after it; medians "
          f"of {args.rounds} interleaved round(s); framesRead and kernelDrops from GET /stats, "
          f"folded = sum of edge counts from GET /graph; held = the stop less the flood time "
          f"the drops stand for. Load average at the end: {load_average()}.\n")
    print("| build | stop ms | sent | sent rate | framesRead | kernelDrops | folded | folded % "
          "| held ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name in [b for b, _ in args.builds]:
        for stall in args.stalls:
            rows = [f for n, s, _, f in bench.stall_rows if (n, s) == (name, stall)]
            if not rows:
                continue
            print(f"| {name} | {stall} | {median(rows, 'sent'):.0f} | {median(rows, 'send_rate'):.0f} "
                  f"| {median(rows, 'frames_read'):.0f} | {median(rows, 'kernel_drops'):.0f} "
                  f"| {median(rows, 'folded'):.0f} | {median(rows, 'folded_pct'):.2f} "
                  f"| {median(rows, 'held_ms'):.0f} |")


def memory_table(bench, args):
    rows = getattr(bench, "memory_rows", [])
    if not rows:
        return
    print(f"\nResident memory after the prefill, one page connected (a WebSocket on /ws "
          f"reading everything); medians of {args.rounds} round(s). RSS = VmRSS once the "
          f"page's bytes stood still; grown = RSS less VmRSS at start; RssAnon leaves the binary's own pages out. Load average at the "
          f"end: {load_average()}.\n")
    print("| build | edges | RSS at start MB | RSS MB | RssAnon MB | peak RSS MB | page got MB "
          "| RSS bytes/edge | grown bytes/edge | RssAnon bytes/edge |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name in dict.fromkeys(n for n, _, _ in rows):
        mine = [f for n, _, f in rows if n == name]
        print(f"| {name} | {median(mine, 'edges'):.0f} | {median(mine, 'idle_rss_mb'):.0f} "
              f"| {median(mine, 'rss_mb'):.0f} | {median(mine, 'anon_rss_mb'):.0f} "
              f"| {median(mine, 'peak_rss_mb'):.0f} | {median(mine, 'page_mb'):.0f} "
              f"| {median(mine, 'rss_bytes_per_edge'):.0f} "
              f"| {median(mine, 'grown_bytes_per_edge'):.0f} "
              f"| {median(mine, 'anon_bytes_per_edge'):.0f} |")


def table(bench, args):
    stall_table(bench, args)
    memory_table(bench, args)
    if not bench.rows:
        return
    receivers = []
    for mode, receiver, _, _, _ in bench.rows:
        if (mode, receiver) not in receivers:
            receivers.append((mode, receiver))
    print(f"\n{args.frames} frames of 60 B per flood over {HOSTS} hosts and {CONVERSATIONS} "
          f"conversations; medians of {args.rounds} interleaved round(s). got = frames "
          f"captured (tcpdump) or folded into edge counts (Hostloom), in % of frames sent; "
          f"CPU per frame = CPU time / frames got; CPU window = flood + {CPU_TAIL:.0f} s. "
          f"Load average at the end: {load_average()}.\n")
    print("| receiver | rate (frames/s) | sent rate | got % | CPU % | CPU µs/frame "
          "| peak RSS MB |")
    print("|---|---|---|---|---|---|---|")
    first_loss = {}
    for mode, receiver in receivers:
        for rate in args.rates:
            rows = [f for m, r, x, _, f in bench.rows if (m, r, x) == (mode, receiver, rate)]
            if not rows:
                continue
            got = median(rows, "got_pct")
            if got < 100.0 - LOSS_LIMIT and receiver not in first_loss:
                first_loss[receiver] = rate
            print(f"| {receiver} | {rate or 'max'} | {median(rows, 'send_rate'):.0f} "
                  f"| {got:.2f} | {median(rows, 'cpu_pct'):.1f} "
                  f"| {median(rows, 'cpu_us_per_frame'):.3f} | {median(rows, 'peak_rss_mb'):.0f} |")
    print("\n| receiver | first rate losing > 1 % |")
    print("|---|---|")
    for _, receiver in receivers:
        rate = first_loss.get(receiver)
        print(f"| {receiver} | {'none' if rate is None else (rate or 'max')} |")
    goal_table(bench, args)
    for receiver in {r for m, r, *_ in bench.rows if m == "prefilled"}:
        edges = [f["edges"] for m, r, *_, f in bench.rows if (m, r) == ("prefilled", receiver)]
        print(f"\n{receiver}: median {statistics.median(edges):.0f} edges in the graph")


def goal_table(bench, args):
    """Hostloom against tcpdump -w per rate: it should fold at least what
    tcpdump captured less 1 % of the frames sent."""
    def got(receiver, rate):
        rows = [f for _, r, x, _, f in bench.rows if (r, x) == (receiver, rate)]
        return median(rows, "got_pct") if rows else None

    hostlooms = []
    for mode, receiver, *_ in bench.rows:
        if mode != "all" and receiver not in hostlooms:
            hostlooms.append(receiver)
    if not hostlooms or not any(x[1] == TCPDUMP for x in bench.rows):
        return
    print("\n| rate | tcpdump -w got % | " + " | ".join(f"{r} got % | within 1 %" for r in hostlooms)
          + " |")
    print("|---|---|" + "---|---|" * len(hostlooms))
    for rate in args.rates:
        reference = got(TCPDUMP, rate)
        if reference is None:
            continue
        cells = []
        for receiver in hostlooms:
            value = got(receiver, rate)
            if value is None:
                cells += ["-", "-"]
            else:
                cells += [f"{value:.2f}", "yes" if value >= reference - LOSS_LIMIT else "no"]
        print(f"| {rate or 'max'} | {reference:.2f} | " + " | ".join(cells) + " |")


def rows_from_log(path):
    """The per-flood lines a run wrote to standard error, read back: the
    loss table's rows and the stall table's."""
    line_form = re.compile(r"^round (\d+) (\w+) (.+) rate (\w+): (.*)$")
    stall_form = re.compile(r"^round (\d+) stall (.+) stop (\d+) ms: (.*)$")
    memory_form = re.compile(r"^round (\d+) memory (.+?): (.*)$")
    rows = []
    stall_rows = []
    memory_rows = []
    with open(path) as f:
        for line in f:
            remembered = memory_form.match(line.strip())
            if remembered:
                number, name, shown = remembered.groups()
                figures = {k: float(v) for k, v in (p.split("=") for p in shown.split())}
                memory_rows.append((name, int(number), figures))
                continue
            stalled = stall_form.match(line.strip())
            if stalled:
                number, name, stall, shown = stalled.groups()
                figures = {k: float(v) for k, v in (p.split("=") for p in shown.split())}
                stall_rows.append((name, int(stall), int(number), figures))
                continue
            found = line_form.match(line.strip())
            if found:
                number, mode, receiver, rate, shown = found.groups()
                figures = {k: float(v) for k, v in (p.split("=") for p in shown.split())}
                rows.append((mode, receiver, 0 if rate == "max" else int(rate), int(number),
                             figures))
    return rows, stall_rows, memory_rows


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/bench",
                        help="build folder holding src/app/hostloom and bench/live/frame_flood")
    parser.add_argument("--hostloom", help="the binary under test (default: from --build)")
    parser.add_argument("--flood", help="the sender (default: from --build)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--senders", type=int, default=4,
                        help="sender processes a flood is split between (one reaches about "
                             "350,000 frames/s)")
    parser.add_argument("--frames", type=int, default=1000000)
    parser.add_argument("--rates", default="50000,100000,200000,400000,800000,0")
    parser.add_argument("--modes", default="empty,prefilled")
    parser.add_argument("--prefill", type=int, default=1000000)
    parser.add_argument("--max-edges", type=int,
                        help="passed to every Hostloom, so a prefill above its default limit "
                             "stays whole")
    parser.add_argument("--prefill-rate", type=int, default=100000)
    parser.add_argument("--prefill-passes", type=int, default=3,
                        help="times the prefill is sent at most, until 99 %% of it is in")
    parser.add_argument("--reference", metavar="BINARY",
                        help="another Hostloom build measured in the same rounds, such as "
                             "the one before a change")
    parser.add_argument("--page", action="store_true",
                        help="connect one page (a WebSocket on /ws reading everything) to every "
                             "Hostloom; a prefill then reports resident memory per edge")
    parser.add_argument("--stalls", default="400,600,1000",
                        help="stall mode: how long Hostloom is stopped, in ms")
    parser.add_argument("--stall-rate", type=int, default=100000,
                        help="stall mode: the flood's rate in frames/s")
    parser.add_argument("--table-from", metavar="LOG",
                        help="only print the tables again from the standard error of a run")
    args = parser.parse_args()
    args.hostloom = os.path.abspath(args.hostloom or os.path.join(args.build, "src/app/hostloom"))
    args.builds = [("hostloom", args.hostloom)]
    if args.reference:
        args.builds.append(("reference", os.path.abspath(args.reference)))
    args.flood = os.path.abspath(args.flood or os.path.join(args.build, "bench/live/frame_flood"))
    args.rates = [int(r) for r in args.rates.split(",")]
    args.hostloom_options = [] if args.max_edges is None else ["--max-edges", str(args.max_edges)]
    args.modes = set(args.modes.split(","))
    if not args.modes <= {"empty", "prefilled", "stall"}:
        parser.error("--modes takes empty, prefilled and/or stall")
    args.stalls = [int(s) for s in args.stalls.split(",")]
    if any(not 0 < s <= 5000 for s in args.stalls) or not 0 < args.stall_rate <= 2_000_000:
        parser.error("--stalls are 1 to 5000 ms and --stall-rate 1 to 2,000,000 frames/s")
    if args.frames <= 0 or args.rounds <= 0 or args.frames > 10_000_000:
        parser.error("--frames is 1 to 10,000,000 and --rounds at least 1")
    if not 1 <= args.senders <= 16:
        parser.error("--senders is 1 to 16")
    return args


def main():
    args = parse_args()
    if args.table_from:
        rows, stall_rows, memory_rows = rows_from_log(args.table_from)
        bench = types.SimpleNamespace(rows=rows, stall_rows=stall_rows, memory_rows=memory_rows)
        args.rounds = max((n for *_, n, _ in rows + stall_rows + memory_rows), default=0)
        args.frames = int(median([f for *_, f in rows], "sent")) if rows else 0
        args.stalls = sorted({s for _, s, _, _ in stall_rows}) or args.stalls
        args.builds = [(n, None) for n in dict.fromkeys(n for n, *_ in stall_rows)] or args.builds
        table(bench, args)
        return
    if os.geteuid() != 0:
        sys.exit("needs root: it makes a namespace and veth pairs and captures on them")
    for program in [binary for _, binary in args.builds] + [args.flood]:
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: cmake --build --preset bench --target hostloom frame_flood")
    veths = Veths()
    # SIGTERM and SIGHUP unwind like Ctrl-C, so the finally below removes
    # the namespace and the pairs whatever ends the run.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    with tempfile.TemporaryDirectory(prefix="hostloom-live-") as scratch:
        try:
            veths.open()
            bench = Bench(args, veths, scratch)
            try:
                bench.run()
            finally:
                table(bench, args)
        finally:
            veths.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
