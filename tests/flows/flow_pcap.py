#!/usr/bin/env python3
"""Writes a capture file of TCP and UDP flows and the ground truth of it.

Every frame is Ethernet + IPv4 (or IPv6) + TCP/UDP with a payload, at least
64 bytes long and with no Ethernet padding, so a flow exporter's octet count
(the IP length) is exactly what the file says. The truth is computed from the
frames written: packets and IP-length bytes per (source, destination,
protocol, destination port).

  flow_pcap.py OUT.pcap TRUTH.json [--flows N] [--packets N] [--seed S] [--ipv6]
              [--max-payload N]
"""
import argparse
import json
import random
import struct


def ipv4_header(src, dst, proto, payload_length):
    total = 20 + payload_length
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, proto, 0, src, dst)
    checksum = 0
    for i in range(0, 20, 2):
        checksum += (header[i] << 8) | header[i + 1]
    while checksum >> 16:
        checksum = (checksum & 0xFFFF) + (checksum >> 16)
    return header[:10] + struct.pack("!H", ~checksum & 0xFFFF) + header[12:], total


def ipv6_header(src, dst, proto, payload_length):
    return struct.pack("!IHBB16s16s", 6 << 28, payload_length, proto, 64, src, dst), 40 + payload_length


def transport(proto, sport, dport, payload):
    if proto == 6:
        # Data-offset 5, ACK|PSH: no SYN/FIN, so the exporter ends flows on expiry only.
        return struct.pack("!HHIIBBHHH", sport, dport, 1, 1, 0x50, 0x18, 65535, 0, 0) + payload
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pcap")
    parser.add_argument("truth")
    parser.add_argument("--flows", type=int, default=40)
    parser.add_argument("--packets", type=int, default=400)
    parser.add_argument("--seed", type=int, default=26)
    parser.add_argument("--ipv6", action="store_true")
    # Smaller frames keep a file of a million packets small.
    parser.add_argument("--max-payload", type=int, default=1200)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    flows = []
    for i in range(args.flows):
        if args.ipv6:
            src = bytes.fromhex("20010db8000700000000000000000000")[:-2] + struct.pack("!H", 1 + i % 50)
            dst = bytes.fromhex("20010db8000700000000000000000000")[:-2] + struct.pack("!H", 0x100 + i % 7)
        else:
            src = bytes([198, 18, 7 + i // 5000, 1 + i % 50])
            dst = bytes([198, 18, 7 + i // 5000, 100 + i % 7])
        proto = 6 if i % 3 else 17
        flows.append((src, dst, proto, 10000 + i, 80 + (i % 5) * 1000))
    truth = {}
    seconds = 1_700_000_000
    micros = 0
    with open(args.pcap, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for n in range(args.packets):
            src, dst, proto, sport, dport = flows[n % len(flows)] if n < len(flows) else rng.choice(flows)
            header_room = (40 if args.ipv6 else 20) + (20 if proto == 6 else 8)
            # 64 bytes at least on the wire: 14 of Ethernet and the IP datagram.
            payload = bytes(rng.randrange(max(0, 50 - header_room), args.max_payload) * [0x61])
            segment = transport(proto, sport, dport, payload)
            build = ipv6_header if args.ipv6 else ipv4_header
            ip, ip_length = build(src, dst, proto, len(segment))
            ethertype = 0x86DD if args.ipv6 else 0x0800
            frame = bytes.fromhex("020000000002020000000001") + struct.pack("!H", ethertype) + ip + segment
            assert len(frame) >= 64
            micros += 1000
            out.write(struct.pack("<IIII", seconds + micros // 1_000_000, micros % 1_000_000, len(frame), len(frame)))
            out.write(frame)
            key = "{}|{}|{}|{}".format(_text(src), _text(dst), "TCP" if proto == 6 else "UDP", dport)
            packets, octets = truth.get(key, (0, 0))
            truth[key] = (packets + 1, octets + ip_length)
    with open(args.truth, "w") as out:
        json.dump({k: {"packets": p, "bytes": b} for k, (p, b) in sorted(truth.items())}, out, indent=1)


def _text(address):
    if len(address) == 4:
        return ".".join(str(b) for b in address)
    import ipaddress
    return str(ipaddress.IPv6Address(address))


if __name__ == "__main__":
    main()
