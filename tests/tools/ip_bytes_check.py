#!/usr/bin/env python3
"""Checks the byte count of every edge hostloom-replay forms against the IP
lengths tshark reads from the same capture files.

For each capture: `--records` names the frames that make records and the
edge each one lands on; tshark gives each frame's outermost IP datagram
length (IPv4 total length, IPv6 payload length + 40), however much of the
frame was captured; `--graph --with=bytes` gives every edge's byte count.
Each edge's count must equal the sum over its frames, and the conversations
(`--with=bytes,conversations`) must hold every edge's packets and bytes once. Where the header says
0 (offloaded segments, jumbograms) what was captured from the IP header on
counts: tshark's packet details give where that header starts.

usage: ip_bytes_check.py HOSTLOOM_REPLAY CAPTURES_DIR
Exits 77 (skipped) when the captures directory is missing.
"""
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def outermost_ip_lengths(path):
    """frame number -> IP datagram length, from the first IP layer tshark sees."""
    fields = run(["tshark", "-r", path, "-n", "-T", "fields", "-E", "occurrence=f",
                  "-e", "frame.number", "-e", "frame.protocols", "-e", "ip.len",
                  "-e", "ipv6.plen"])
    lengths = {}
    for line in fields.splitlines():
        number, protocols, ip_len, ipv6_plen = (line.split("\t") + ["", "", ""])[:4]
        layers = protocols.split(":")
        first_ip = next((layer for layer in layers if layer in ("ip", "ipv6")), None)
        if first_ip == "ip" and ip_len:
            lengths[int(number)] = int(ip_len)
        elif first_ip == "ipv6" and ipv6_plen:
            lengths[int(number)] = int(ipv6_plen) + 40
    zero = [number for number, length in lengths.items() if length in (0, 40)]
    if zero:
        lengths.update(captured_from_ip_header(path))
    return lengths


def captured_from_ip_header(path):
    """frame number -> captured bytes from the first IP header on, for the
    frames whose header gives no length."""
    details = run(["tshark", "-r", path, "-n", "-T", "pdml", "-Y",
                   "ip.len == 0 || ipv6.plen == 0"])
    lengths = {}
    for packet in ElementTree.fromstring(details).iter("packet"):
        protos = packet.findall("proto")
        frame = next(p for p in protos if p.get("name") == "frame")
        fields = {f.get("name"): f.get("show") for f in frame.iter("field")}
        first_ip = next((p for p in protos if p.get("name") in ("ip", "ipv6")), None)
        if first_ip is None:
            continue
        header_length = {"ip": "ip.len", "ipv6": "ipv6.plen"}[first_ip.get("name")]
        own = next((f.get("show") for f in first_ip.iter("field")
                    if f.get("name") == header_length), None)
        if own == "0":
            lengths[int(fields["frame.number"])] = (int(fields["frame.cap_len"]) -
                                                    int(first_ip.get("pos")))
    return lengths


def expected_edge_bytes(replay, path):
    lengths = outermost_ip_lengths(path)
    sums = collections.Counter()
    problems = []
    for line in run([replay, "--records", path]).splitlines():
        frame, src, dst, _src_mac, _dst_mac, protocol, _src_port, dst_port = line.split("\t")
        length = lengths.get(int(frame))
        if not length:  # tshark found no IP length, or a length of 0: not comparable
            problems.append(f"frame {frame}: tshark gives no IP length")
            continue
        sums[(src, dst, protocol, int(dst_port))] += length
    return sums, problems


def graph_edge_bytes(replay, path):
    graph = json.loads(run([replay, "--graph", "--with=bytes,conversations", path]))
    names = {node["id"]: node["name"] for node in graph["nodes"]}
    edges = {(names[e["source"]], names[e["target"]], e["protocol"], e["dstPort"]): e["bytes"]
             for e in graph["edges"]}
    return edges, conversation_problems(graph)


def conversation_problems(graph):
    conversations = graph["conversations"]
    totals = [(sum(e["count"] for e in graph["edges"]), "packets",
               sum(c["packetsToServer"] + c["packetsToClient"] for c in conversations)),
              (sum(e["bytes"] for e in graph["edges"]), "bytes",
               sum(c["bytesToServer"] + c["bytesToClient"] for c in conversations)),
              (len(graph["edges"]), "edges", sum(c["edges"] for c in conversations))]
    problems = [f"edges hold {edges} {what}, conversations {held}"
                for edges, what, held in totals if edges != held]
    if len({c["id"] for c in conversations}) != len(conversations):
        problems.append("a conversation id stands twice")
    return problems


def check(replay, path):
    expected, problems = expected_edge_bytes(replay, path)
    actual, conversation_faults = graph_edge_bytes(replay, path)
    problems += conversation_faults
    if problems:
        return problems
    if dict(expected) != actual:
        wrong = sorted(set(expected) | set(actual), key=str)
        return [f"{key}: tshark {expected.get(key)} replay {actual.get(key)}"
                for key in wrong if expected.get(key) != actual.get(key)][:10]
    return []


def main():
    replay, captures = sys.argv[1], sys.argv[2]
    if not os.path.isdir(captures):
        print(f"no captures at {captures}")
        return 77
    files = sorted(os.path.join(captures, name) for name in os.listdir(captures)
                   if name.endswith((".pcap", ".pcapng", ".cap")))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for path, problems in zip(files, pool.map(lambda p: check(replay, p), files)):
            if problems:
                failed += 1
                print(f"FAIL {os.path.basename(path)}")
                for problem in problems:
                    print(f"  {problem}")
    print(f"{len(files) - failed} of {len(files)} captures agree")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
