#!/usr/bin/env python3
"""GET /history of `hostloom FILE` against the file's own count.

A generated capture with known traffic per second (several hosts, IPv4 and
IPv6, TCP and UDP, a quiet second, frames whose seconds are not in order at
one point) is read by hostloom; the per-second capture totals, new hosts and
new conversations, and one host's and one conversation's per-second series
must equal what this script counts over the same file. Paced, the history
fills as the file's time goes by.

  history_test.py --hostloom BIN
"""
import argparse
import json
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from hostloom_run import HostloomRun, wait_for  # noqa: E402

HOSTLOOM = None
DEADLINE = 20
START = 1_700_000_000


def ipv4(last):
    return bytes([198, 18, 9, last])


def ipv6(last):
    return bytes.fromhex("20010db8000900000000000000000000")[:15] + bytes([last])


def frame_of(src, dst, proto, sport, dport, payload):
    if proto == 6:
        transport = struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 0x50, 0x10, 1024, 0, 0)
    else:
        transport = struct.pack("!HHHH", sport, dport, 8 + payload, 0)
    transport += bytes(payload)
    if len(src) == 4:
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(transport), 0, 0, 64, proto, 0,
                         src, dst)
        ethertype = b"\x08\x00"
    else:
        ip = struct.pack("!IHBB16s16s", 0x60000000, len(transport), proto, 64, src, dst)
        ethertype = b"\x86\xdd"
    return b"\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01" + ethertype + ip + transport


def generated_frames(seconds, seed):
    """(stamp in microseconds, frame) of a few hosts talking, with one quiet
    second and two frames of an earlier second after a later one."""
    rng = random.Random(seed)
    hosts = [ipv4(n) for n in range(1, 6)]
    hosts6 = [ipv6(n) for n in range(1, 3)]
    frames = []
    for second in range(seconds):
        if second == 4:
            continue  # nothing at all in this second
        for _ in range(rng.randint(1, 40)):
            family = hosts6 if rng.random() < 0.2 else hosts
            src, dst = rng.sample(family, 2)
            proto = rng.choice([6, 17])
            frame = frame_of(src, dst, proto, 40000 + rng.randint(0, 3),
                             rng.choice([53, 80, 443]), rng.randint(0, 900))
            frames.append(((START + second) * 1_000_000 + rng.randint(0, 999_999), frame))
    frames.sort(key=lambda f: f[0])
    # A merged capture: two frames stamped a second before their neighbours.
    middle = len(frames) // 2
    stamp, frame = frames[middle]
    frames[middle] = (stamp - 1_000_000, frame)
    return frames


def write_pcap(path, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for stamp, frame in frames:
            out.write(struct.pack("<IIII", stamp // 1_000_000, stamp % 1_000_000,
                                  len(frame), len(frame)))
            out.write(frame)


def text_of(address):
    if len(address) == 4:
        return ".".join(str(b) for b in address)
    import ipaddress
    return str(ipaddress.IPv6Address(address))


def count_file(path):
    """The file read back on its own: per second (a frame stamped before the
    latest second seen counts in that latest one, as time does not go back
    in a history), the capture's packets, bytes, new hosts and conversations,
    and each host's and conversation's packets and bytes."""
    with open(path, "rb") as f:
        data = f.read()
    offset = 24
    seconds = {}
    hosts = {}
    conversations = {}
    seen_hosts, seen_conversations = set(), set()
    latest = None
    while offset + 16 <= len(data):
        sec, _usec, caplen, _ = struct.unpack_from("<IIII", data, offset)
        frame = data[offset + 16:offset + 16 + caplen]
        offset += 16 + caplen
        latest = sec if latest is None else max(latest, sec)
        ethertype = frame[12:14]
        if ethertype == b"\x08\x00":
            length = struct.unpack_from("!H", frame, 16)[0]
            proto = frame[23]
            src, dst = frame[26:30], frame[30:34]
            transport = frame[14 + 20:]
        else:
            length = struct.unpack_from("!H", frame, 18)[0] + 40
            proto = frame[20]
            src, dst = frame[22:38], frame[38:54]
            transport = frame[14 + 40:]
        dport = struct.unpack_from("!H", transport, 2)[0]
        name = {6: "TCP", 17: "UDP"}[proto]
        total = seconds.setdefault(latest, {"packets": 0, "bytes": 0, "newHosts": 0,
                                            "newConversations": 0})
        total["packets"] += 1
        total["bytes"] += length
        for host in {text_of(src), text_of(dst)}:
            series = hosts.setdefault(host, {}).setdefault(latest, [0, 0])
            series[0] += 1
            series[1] += length
            if host not in seen_hosts:
                seen_hosts.add(host)
                total["newHosts"] += 1
        key = "%s->%s:%s:%d" % (text_of(src), text_of(dst), name, dport)
        series = conversations.setdefault(key, {}).setdefault(latest, [0, 0])
        series[0] += 1
        series[1] += length
        if key not in seen_conversations:
            seen_conversations.add(key)
            total["newConversations"] += 1
    return seconds, hosts, conversations


class Hostloom(HostloomRun):
    def __init__(self, scratch, arguments):
        super().__init__(HOSTLOOM, scratch, arguments)

    def history(self, **query):
        target = "/history"
        if query:
            target += "?" + urllib.parse.urlencode(query)
        with urllib.request.urlopen(self.url + target, timeout=5) as reply:
            return json.loads(reply.read())

    def status_of(self, target, headers=None):
        request = urllib.request.Request(self.url + target, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=5) as reply:
                return reply.status
        except urllib.error.HTTPError as error:
            return error.code


def series_of(points):
    return {p["t"]: [p["packets"], p["bytes"]] for p in points if p.get("kept", True)}


def expected_series(counts, first, last):
    return {t: counts.get(t, [0, 0]) for t in range(first, last + 1)}


class History(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="hostloom-history-%d-" % os.getpid())
        self.running = []

    def tearDown(self):
        for hostloom in self.running:
            hostloom.stop()

    def start(self, arguments):
        hostloom = Hostloom(self.scratch, arguments)
        self.running.append(hostloom)
        return hostloom

    def capture_file(self, seconds, seed):
        path = os.path.join(self.scratch, "seconds-%d.pcap" % seed)
        write_pcap(path, generated_frames(seconds, seed))
        return path

    def test_the_files_seconds_equal_its_own_count(self):
        path = self.capture_file(12, 1)
        truth, hosts, conversations = count_file(path)
        hostloom = self.start([path])
        history = hostloom.history()
        first, last = min(truth), max(truth)
        self.assertEqual([s["t"] for s in history["capture"]], list(range(first, last + 1)))
        for second in history["capture"]:
            expected = truth.get(second["t"], {"packets": 0, "bytes": 0, "newHosts": 0,
                                               "newConversations": 0})
            for member in ("packets", "bytes", "newHosts", "newConversations"):
                self.assertEqual(second[member], expected[member], (second, member))
            self.assertEqual(second["drops"], 0)
        self.assertEqual(truth.get(START + 4), None)  # the quiet second is there, as zeros

        host = "198.18.9.1"
        answer = hostloom.history(host=host)
        self.assertEqual(answer["host"]["id"], host)
        self.assertEqual(series_of(answer["host"]["series"]),
                         expected_series(hosts[host], first, last))
        busiest = max(conversations, key=lambda k: sum(v[0] for v in conversations[k].values()))
        answer = hostloom.history(conversation=busiest, since=first + 3)
        self.assertEqual(series_of(answer["conversation"]["series"]),
                         expected_series(conversations[busiest], first + 3, last))
        v6 = text_of(ipv6(1))
        self.assertEqual(series_of(hostloom.history(host=v6)["host"]["series"]),
                         expected_series(hosts[v6], first, last))

    def test_paced_the_history_fills_as_the_file_goes(self):
        path = self.capture_file(3, 2)
        truth, _, _ = count_file(path)
        hostloom = self.start(["--pace", path])
        early = hostloom.history()["capture"]
        self.assertLess(early[-1]["t"] if early else 0, max(truth))
        def whole():
            seconds = hostloom.history()["capture"]
            return seconds if sum(s["packets"] for s in seconds) == sum(
                t["packets"] for t in truth.values()) else None
        seconds = wait_for("the whole file in the history", whole)
        self.assertEqual({s["t"]: s["packets"] for s in seconds},
                         {t: truth[t]["packets"] for t in truth})

    def test_bad_queries_and_other_origins_are_refused(self):
        hostloom = self.start([self.capture_file(2, 3)])
        for target in ("/history?since=soon", "/history?host=nowhere",
                       "/history?conversation=1.2.3.4-%3E5.6.7.8:TCP",
                       "/history?host=1.2.3.4&conversation=1.2.3.4-%3E5.6.7.8:TCP:80",
                       "/history?since=%zz"):
            self.assertEqual(hostloom.status_of(target), 400, target)
        self.assertEqual(hostloom.status_of("/history", {"Origin": "http://example.com"}), 403)
        unknown = hostloom.history(host="198.18.9.200")["host"]["series"]
        self.assertTrue(all(p["packets"] == 0 for p in unknown))


def main():
    global HOSTLOOM
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostloom", required=True)
    args, rest = parser.parse_known_args()
    HOSTLOOM = args.hostloom
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
