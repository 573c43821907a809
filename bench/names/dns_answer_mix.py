#!/usr/bin/env python3
"""Rewrites a classic Ethernet pcap so that one frame in N becomes a DNS
answer (a CNAME and an A record, as most lookups of popular names return),
for measuring the host name reader inside the pipeline.

Answers come from a pool of distinct names and addresses, so the name table
sees both new and repeated names. Deterministic. Standard library only.
"""

import argparse
import struct

POOL = 5000


def wire_name(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def dns_answer(i):
    asked = "host%d.example.org" % i
    canonical = "edge%d.cdn.example.net" % (i % 97)
    header = struct.pack("!HHHHHH", i & 0xFFFF, 0x8180, 1, 2, 0, 0)
    question = wire_name(asked) + struct.pack("!HH", 1, 1)
    cname = b"\xc0\x0c" + struct.pack("!HHIH", 5, 1, 300, len(wire_name(canonical))) + \
        wire_name(canonical)
    address = struct.pack("!I", 0xC6336400 + i % 20000)  # 198.51.100.0 onwards
    a = wire_name(canonical) + struct.pack("!HHIH", 1, 1, 60, 4) + address
    return header + question + cname + a


def udp_frame(payload, i):
    udp = struct.pack("!HHHH", 53, 40000 + i % 20000, 8 + len(payload), 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp) + len(payload), 0, 0x4000, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 1 + i % 200, 2]))
    eth = bytes([0x02, 0, 0, 0, 1, 2, 0x02, 0, 0, 0, 0, 1]) + struct.pack("!H", 0x0800)
    return eth + ip + udp + payload


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--every", type=int, default=20, help="one answer per this many frames")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    answers = [udp_frame(dns_answer(i), i) for i in range(POOL)]
    record = struct.Struct("<IIII")
    with open(args.input, "rb") as src, open(args.output, "wb", buffering=1 << 20) as out:
        out.write(src.read(24))
        n = 0
        while True:
            head = src.read(16)
            if len(head) < 16:
                break
            seconds, micros, caplen, wire = record.unpack(head)
            data = src.read(caplen)
            if n % args.every == args.every - 1:
                data = answers[(n // args.every) % POOL]
                caplen = wire = len(data)
            out.write(record.pack(seconds, micros, caplen, wire))
            out.write(data)
            n += 1


if __name__ == "__main__":
    main()
