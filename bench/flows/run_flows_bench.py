#!/usr/bin/env python3
"""Records per second a running collector takes from its socket, against
nfcapd taking the same datagrams in the same run.

Starts `hostloom EMPTY.pcap --collect 127.0.0.1:P` and `nfcapd -p Q`, then for
each rate sends the same IPFIX datagrams (30 records each, 10,000 distinct
flows in turn) to both, interleaved, for a few seconds; reports per rate and
peer the records received against those sent (the loss where the socket
overflows) and the median over rounds, then hostloom's RSS per 100k flows
folded. Loopback only.

  run_flows_bench.py --hostloom BIN [--rates 100000,300000,1000000] [--rounds 3] [--seconds 2]
                    [--recorded PREFIX]

--recorded softflowd-v9-0 replays the datagrams softflowd sent (fuzz/flows/
corpus, template first) instead, round and round.
"""
import argparse
import os
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import json

RECORDS_PER_DATAGRAM = 30
FLOWS = 10_000


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def template():
    fields = [(8, 4), (12, 4), (4, 1), (7, 2), (11, 2), (2, 8), (1, 8)]
    body = struct.pack("!HH", 256, len(fields)) + b"".join(struct.pack("!HH", *f) for f in fields)
    return struct.pack("!HH", 2, 4 + len(body)) + body


def datagrams():
    """Data datagrams cycling over FLOWS flows; the first carries the template."""
    out = []
    sequence = 0
    for first in range(0, FLOWS, RECORDS_PER_DATAGRAM):
        records = b""
        for i in range(first, min(first + RECORDS_PER_DATAGRAM, FLOWS)):
            records += struct.pack("!4s4sBHHQQ", bytes([198, 18, 7, i % 250]),
                                   bytes([198, 18, 8 + i // 2500, i % 250]), 6, 10000 + i % 5000,
                                   80 + i % 40, 2, 120)
        sets = (template() if first == 0 else b"") + struct.pack("!HH", 256, 4 + len(records)) + records
        count = min(first + RECORDS_PER_DATAGRAM, FLOWS) - first
        out.append((struct.pack("!HHIII", 10, 16 + len(sets), 0, sequence, 0) + sets, count))
        sequence += count
    return out


def recorded(prefix):
    """softflowd's datagrams from the fuzzer's corpus, template first."""
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "flows", "corpus")
    return [open(os.path.join(corpus, name), "rb").read()
            for name in sorted(os.listdir(corpus)) if name.startswith(prefix)]


def counted(sock, target, url, datagrams):
    """Each datagram with the records the collector reads of it, learnt by
    sending it once, slowly (the first may carry only templates)."""
    out = []
    for data in datagrams:
        before = hostloom_records(url)
        sock.sendto(data, target)
        time.sleep(0.2)
        out.append((data, hostloom_records(url) - before))
    return out


def send_at(sock, targets, messages, rate, seconds):
    """Sends records at `rate` per second for `seconds`; how many were sent."""
    per_second = rate / RECORDS_PER_DATAGRAM
    start = time.perf_counter()
    sent = 0
    n = 0
    while True:
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            break
        due = int(elapsed * per_second) + 1
        while n < due:
            data, count = messages[n % len(messages)]
            for target in targets:
                sock.sendto(data, target)
            sent += count
            n += 1
    return sent


def hostloom_records(url):
    stats = json.loads(urllib.request.urlopen(url + "/stats", timeout=5).read())
    return sum(e["records"] for e in stats.get("collector", {}).get("exporters", []))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostloom", required=True)
    parser.add_argument("--rates", default="100000,300000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--recorded", default="")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="hostloom-flows-bench-%d-" % os.getpid())
    empty = os.path.join(scratch, "empty.pcap")
    with open(empty, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    port = free_port()
    env = {"TMPDIR": scratch, "HOME": scratch, "PATH": "/nonexistent"}
    hostloom = subprocess.Popen([args.hostloom, empty, "--collect", "127.0.0.1:%d" % port], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = None
    for _ in range(200):
        for root, _, files in os.walk(scratch):
            if "hostloom-log.txt" in files:
                text = open(os.path.join(root, "hostloom-log.txt")).read()
                found = re.search(r"Server starting on (http://\S+)", text)
                url = found.group(1) if found else None
        if url:
            break
        time.sleep(0.05)
    rss_before = rss_kib(hostloom.pid)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 << 20)
    if args.recorded:
        messages = counted(sock, ("127.0.0.1", port), url, recorded(args.recorded))
    else:
        messages = datagrams()
    print("rate/s     peer       received/sent (median of %d rounds)" % args.rounds)
    for rate in [int(r) for r in args.rates.split(",")]:
        results = {"hostloom": [], "nfcapd": []}
        for _ in range(args.rounds):
            # nfcapd anew each round: it reports what it took when it ends.
            nfdir = tempfile.mkdtemp(dir=scratch)
            nfport = free_port()
            nfcapd = subprocess.Popen(["nfcapd", "-w", nfdir, "-p", str(nfport), "-b", "127.0.0.1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            time.sleep(0.3)
            before = hostloom_records(url)
            sent = send_at(sock, [("127.0.0.1", port), ("127.0.0.1", nfport)], messages, rate, args.seconds)
            time.sleep(0.5)
            results["hostloom"].append((hostloom_records(url) - before) / sent)
            nfcapd.send_signal(signal.SIGTERM)
            out = nfcapd.communicate(timeout=10)[0]
            flows = sum(int(m) for m in re.findall(r"Flows: (\d+)", out))
            results["nfcapd"].append(flows / sent)
        achieved = sent / args.seconds
        for peer, fractions in results.items():
            print("%-10d %-10s %.4f  (sender reached %.0f records/s)" %
                  (rate, peer, statistics.median(fractions), achieved))
    rss_after = rss_kib(hostloom.pid)
    if not args.recorded:  # a recording holds a few dozen flows only
        print("hostloom RSS: %d KiB before, %d KiB after %d distinct flows: %.1f MiB per 100k flows" %
              (rss_before, rss_after, FLOWS, (rss_after - rss_before) / 1024 * 100_000 / FLOWS))
    hostloom.send_signal(signal.SIGTERM)
    hostloom.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
