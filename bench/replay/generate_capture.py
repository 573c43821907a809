#!/usr/bin/env python3
"""Writes a synthetic Ethernet capture with a realistic traffic mix for
benchmarking hostloom-replay.

Mix: mostly IPv4 TCP and UDP between a few hundred local hosts and a few
thousand remote ones, with popularity skewed towards few remotes and
services; some IPv6, some 802.1Q-tagged frames, ARP and ICMP; data frames
are 1514 bytes on the wire and cut at 1024 bytes, as a live capture cuts
them. Deterministic for a given seed. Standard library only.
"""

import argparse
import random
import struct

SNAPLEN = 1024
LOCAL_HOSTS = 300
REMOTE_HOSTS = 4000
REMOTE_V6_HOSTS = 600
FLOWS = 30000

# Destination ports of services, weighted by how often they are seen.
SERVICES_TCP = [(443, 60), (80, 12), (22, 3), (993, 3), (8080, 2), (5222, 1), (3389, 1), (25, 1)]
SERVICES_UDP = [(53, 50), (443, 30), (123, 8), (5353, 4), (1900, 3), (3478, 5)]

# Share of each frame kind, out of 1000.
KINDS = [
    ("tcp4", 640),
    ("udp4", 170),
    ("tcp6", 60),
    ("udp6", 30),
    ("vlan_tcp4", 50),
    ("arp", 20),
    ("icmp4", 20),
    ("icmp6", 10),
]


def mac(n):
    return bytes([0x02, 0x00, (n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])


def ipv4(n, base):
    return struct.pack("!I", base + n)


def ipv6(n, prefix):
    return prefix + struct.pack("!Q", n + 1)


def ethernet(dst, src, ethertype, vlan=None):
    if vlan is None:
        return dst + src + struct.pack("!H", ethertype)
    return dst + src + struct.pack("!HHH", 0x8100, vlan, ethertype)


def ipv4_header(src, dst, proto, payload_len):
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + payload_len, 0, 0x4000, 64, proto, 0, src, dst)


def ipv6_header(src, dst, next_header, payload_len):
    return struct.pack("!IHBB16s16s", 0x60000000, payload_len, next_header, 64, src, dst)


def tcp_header(sport, dport):
    return struct.pack("!HHIIBBHHH", sport, dport, 1, 1, 0x50, 0x18, 65535, 0, 0)


def udp_header(sport, dport, payload_len):
    return struct.pack("!HHHH", sport, dport, 8 + payload_len, 0)


def skewed(rng, count, exponent=1.1):
    """Zipf-like weights: a few items carry most of the traffic."""
    weights = [1.0 / ((i + 1) ** exponent) for i in range(count)]
    rng.shuffle(weights)
    return weights


def build_flow_frames(rng, kind, local, remote, service, eph):
    """Returns the frame templates of one conversation: (short, long) in
    each direction, as (wire_length, captured bytes)."""
    lmac, rmac = mac(local), mac(0x10000 + remote % 8)  # remotes sit behind a few routers
    frames = []
    for outbound in (True, False):
        smac, dmac = (lmac, rmac) if outbound else (rmac, lmac)
        sport, dport = (eph, service) if outbound else (service, eph)
        for data in (False, True):
            payload = 1460 if data else rng.choice((0, 0, 12, 40))
            if kind in ("tcp4", "vlan_tcp4", "udp4"):
                sip = ipv4(local, 0x0A000000) if outbound else ipv4(remote, 0x5DB80000)
                dip = ipv4(remote, 0x5DB80000) if outbound else ipv4(local, 0x0A000000)
                if kind == "udp4":
                    transport = udp_header(sport, dport, payload)
                    ip = ipv4_header(sip, dip, 17, len(transport) + payload)
                else:
                    transport = tcp_header(sport, dport)
                    ip = ipv4_header(sip, dip, 6, len(transport) + payload)
                vlan = 100 + local % 4 if kind == "vlan_tcp4" else None
                eth = ethernet(dmac, smac, 0x0800, vlan)
            else:
                lip = ipv6(local, bytes.fromhex("20010db8000100000000000000000000")[:8])
                rip = ipv6(remote, bytes.fromhex("2a0014500000abcd0000000000000000")[:8])
                sip, dip = (lip, rip) if outbound else (rip, lip)
                if kind == "udp6":
                    transport = udp_header(sport, dport, payload)
                    ip = ipv6_header(sip, dip, 17, len(transport) + payload)
                else:
                    transport = tcp_header(sport, dport)
                    ip = ipv6_header(sip, dip, 6, len(transport) + payload)
                eth = ethernet(dmac, smac, 0x86DD)
            headers = eth + ip + transport
            wire = len(headers) + payload
            frames.append((wire, (headers + bytes(payload))[:SNAPLEN]))
    return frames


def build_other_frames(rng):
    """ARP and ICMP frames, which yield no record."""
    frames = {"arp": [], "icmp4": [], "icmp6": []}
    for i in range(64):
        a, b = rng.randrange(LOCAL_HOSTS), rng.randrange(LOCAL_HOSTS)
        arp = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 1, mac(a), ipv4(a, 0x0A000000),
                          bytes(6), ipv4(b, 0x0A000000))
        frames["arp"].append(ethernet(b"\xff" * 6, mac(a), 0x0806) + arp + bytes(18))
        icmp = struct.pack("!BBHHH", 8, 0, 0, i, 1) + bytes(56)
        frames["icmp4"].append(ethernet(mac(b), mac(a), 0x0800)
                               + ipv4_header(ipv4(a, 0x0A000000), ipv4(b, 0x0A000000), 1, len(icmp))
                               + icmp)
        icmp6 = struct.pack("!BBHI", 135, 0, 0, 0) + bytes(16)
        src = ipv6(a, bytes.fromhex("fe80000000000000"))
        frames["icmp6"].append(ethernet(mac(b), mac(a), 0x86DD)
                               + ipv6_header(src, ipv6(b, bytes.fromhex("ff02000000000000")), 58,
                                             len(icmp6)) + icmp6)
    return {k: [(len(f), f) for f in v] for k, v in frames.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("output")
    args = parser.parse_args()
    rng = random.Random(args.seed)

    local_weights = skewed(rng, LOCAL_HOSTS, 0.8)
    remote_weights = skewed(rng, REMOTE_HOSTS)
    kinds, kind_weights = zip(*KINDS)
    flow_kinds = [k for k in kinds if k not in ("arp", "icmp4", "icmp6")]
    flows = {k: [] for k in flow_kinds}
    for _ in range(FLOWS):
        kind = rng.choices(flow_kinds, weights=[w for k, w in KINDS if k in flow_kinds])[0]
        services = SERVICES_UDP if kind.startswith("udp") else SERVICES_TCP
        service = rng.choices([p for p, _ in services], weights=[w for _, w in services])[0]
        local = rng.choices(range(LOCAL_HOSTS), weights=local_weights)[0]
        if kind.endswith("6"):
            remote = rng.randrange(REMOTE_V6_HOSTS)
        else:
            remote = rng.choices(range(REMOTE_HOSTS), weights=remote_weights)[0]
        flows[kind].append(build_flow_frames(rng, kind, local, remote, service,
                                             rng.randrange(32768, 61000)))
    flow_weights = {k: skewed(rng, len(v), 0.9) for k, v in flows.items()}
    others = build_other_frames(rng)

    frame_kinds = rng.choices(kinds, weights=kind_weights, k=args.frames)
    picks = {k: iter(rng.choices(range(len(v)), weights=flow_weights[k],
                                 k=frame_kinds.count(k)))
             for k, v in flows.items()}
    with open(args.output, "wb", buffering=1 << 20) as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, SNAPLEN, 1))
        seconds, micros = 1_700_000_000, 0
        pack_header = struct.Struct("<IIII").pack
        for kind in frame_kinds:
            if kind in others:
                wire, data = rng.choice(others[kind])
            else:
                templates = flows[kind][next(picks[kind])]
                # Bulk transfers: one data frame in four, the rest short.
                wire, data = templates[rng.randrange(4)] if rng.random() < 0.5 else \
                    templates[rng.choice((0, 2))]
            micros += 3
            if micros >= 1_000_000:
                seconds, micros = seconds + 1, micros - 1_000_000
            out.write(pack_header(seconds, micros, len(data), wire))
            out.write(data)


if __name__ == "__main__":
    main()
