#!/usr/bin/env python3
"""The collector and the exporter against real peers, all on loopback.

softflowd reads a generated capture file and exports it (IPFIX, NetFlow v9,
v5) through a relay that hands every datagram both to hostloom --collect and
to nfcapd: hostloom's edges, summed by source, destination, protocol and
destination port, must equal the file's own truth and nfdump's aggregation
of the same export, packets and bytes exactly. hostloom's own export of a
capture file must be what nfcapd stores (same totals as hostloom's graph, no
bad packets, no sequence errors) and what tshark decodes without a malformed
packet. Nothing here captures: the relay writes what it forwards into a pcap
file of its own.

  flow_peers_test.py --hostloom BIN
"""
import argparse
import csv
import io
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from hostloom_run import HostloomRun, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTLOOM = None
DEADLINE = 20  # seconds for any one wait
SO_RCVBUFFORCE = 33


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Relay:
    """Forwards every datagram from one port to several, from one socket
    (so the receivers see one exporter), and keeps what it forwarded."""

    def __init__(self, targets):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # An export of thousands of flows comes in one burst; as root the
        # buffer may pass the system's usual cap.
        self.sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE if os.geteuid() == 0 else socket.SO_RCVBUF, 64 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.targets = targets
        self.datagrams = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            self.datagrams.append(data)
            for port in self.targets:
                self.sock.sendto(data, ("127.0.0.1", port))
            # Handed on at most a few thousand a second, so that no receiver's
            # own buffer overflows with a burst it would take in time.
            time.sleep(0.0003)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def write_pcap(self, path, port):
        """The forwarded datagrams as UDP to `port` in Ethernet frames."""
        with open(path, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for n, data in enumerate(self.datagrams):
                udp = struct.pack("!HHHH", 40000, port, 8 + len(data), 0) + data
                ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n, 0, 64, 17, 0,
                                 bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
                frame = bytes(12) + b"\x08\x00" + ip + udp
                out.write(struct.pack("<IIII", 1_700_000_000 + n, 0, len(frame), len(frame)))
                out.write(frame)


class Hostloom(HostloomRun):
    def __init__(self, scratch, arguments):
        super().__init__(HOSTLOOM, scratch, arguments)

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=5) as reply:
            return reply.read()

    def stats(self):
        return json.loads(self.get("/stats"))

    def edges(self):
        """(src, dst, protocol, dstPort) -> [packets, bytes], from GraphML."""
        ns = {"g": "http://graphml.graphdrawing.org/xmlns"}
        root = ET.fromstring(self.get("/graph.graphml"))
        keys = {k.get("id"): k.get("attr.name") for k in root.iter("{%s}key" % ns["g"])}
        def data(element):
            return {keys[d.get("key")]: (d.text or "") for d in element.findall("g:data", ns)}
        graph = root.find("g:graph", ns)
        names = {n.get("id"): data(n)["address"] for n in graph.findall("g:node", ns)}
        edges = {}
        for e in graph.findall("g:edge", ns):
            d = data(e)
            key = (names[e.get("source")], names[e.get("target")], d["protocol"], int(d["dstPort"]))
            total = edges.setdefault(key, [0, 0])
            total[0] += int(d["packets"])
            total[1] += int(d["bytes"])
        return edges


class Nfcapd:
    def __init__(self, scratch, name):
        self.dir = os.path.join(scratch, name)
        os.makedirs(self.dir)
        self.port = free_udp_port()
        self.log = open(os.path.join(scratch, name + ".log"), "w+")
        self.proc = subprocess.Popen(["nfcapd", "-w", self.dir, "-p", str(self.port), "-b", "127.0.0.1"],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("nfcapd to listen", lambda: "Startup" in self._text())

    def _text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def stop(self):
        """Ends nfcapd, which stores what it received; its own summary."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        text = self._text()
        self.log.close()
        return text

    def __del__(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def aggregated(self):
        out = subprocess.run(["nfdump", "-R", self.dir, "-N", "-A", "srcip,dstip,proto,dstport",
                              "-o", "csv"], check=True, capture_output=True, text=True).stdout
        edges = {}
        rows = csv.reader(io.StringIO(out))
        header = None
        for row in rows:
            if row and row[0] == "ts":
                header = row
                continue
            # The summary after the flows has lines of other shapes.
            if header is None or len(row) != len(header) or not row[0][:1].isdigit():
                continue
            r = dict(zip(header, row))
            key = (r["sa"], r["da"], r["pr"], int(r["dp"]))
            total = edges.setdefault(key, [0, 0])
            total[0] += int(r["ipkt"])
            total[1] += int(r["ibyt"])
        return edges


def processed_packets(control):
    out = subprocess.run(["softflowctl", "-c", control, "statistics"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Packets processed:"):
            return int(line.split(":")[1])
    return -1


def softflowd(scratch, pcap, version, to_port, extra=()):
    """Runs softflowd over `pcap` to 127.0.0.1:`to_port` and makes it expire
    every flow and end."""
    control = os.path.join(scratch, "softflowd-%d-%d.ctl" % (version, to_port))
    proc = subprocess.Popen(["softflowd", "-d", "-r", pcap, "-v", str(version), "-n",
                             "127.0.0.1:%d" % to_port, "-p", control + ".pid", "-c", control] + list(extra),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("softflowd's control socket", lambda: os.path.exists(control))
    # Reading a file, softflowd takes one batch of packets each time it wakes,
    # and a command wakes it: it is asked for its count until the count no
    # longer grows, so that no flow is expired before the file is read.
    counts = []
    while len(counts) < 3 or len(set(counts[-3:])) > 1:
        counts.append(processed_packets(control))
        if len(counts) > 10_000:
            raise AssertionError("softflowd kept on reading: %d packets" % counts[-1])
    for command in ("expire-all", "shutdown"):
        subprocess.run(["softflowctl", "-c", control, command], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    proc.wait(timeout=10)


def truth_of(path):
    with open(path) as f:
        truth = json.load(f)
    edges = {}
    for key, counts in truth.items():
        src, dst, proto, port = key.split("|")
        edges[(src, dst, proto, int(port))] = [counts["packets"], counts["bytes"]]
    return edges


def totals(edges):
    return [sum(v[0] for v in edges.values()), sum(v[1] for v in edges.values())]


def protocol_names(edges):
    """nfdump names protocols as hostloom does (TCP, UDP)."""
    return {(s, d, p.upper(), port): v for (s, d, p, port), v in edges.items()}


def generate(scratch, name, *arguments):
    """A generated capture file in `scratch` and the truth of it."""
    path = os.path.join(scratch, name)
    subprocess.run([sys.executable, os.path.join(HERE, "flow_pcap.py"), path, path + ".json"] + list(arguments),
                   check=True)
    return path, truth_of(path + ".json")


class PeerChecks(unittest.TestCase):
    """What each run checks; the classes below choose the capture files."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="hostloom-flows-%d-" % os.getpid())
        cls.empty, _ = generate(cls.scratch, "empty.pcap", "--flows", "1", "--packets", "0")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def collected_packets(self, hostloom):
        exporters = hostloom.stats().get("collector", {}).get("exporters", [])
        return sum(e["packets"] for e in exporters)

    def check_version(self, version, extra=()):
        name = "v%d%s" % (version, "".join(extra))
        scratch = os.path.join(self.scratch, name)
        os.makedirs(scratch)
        nfcapd = Nfcapd(scratch, "nfcapd")
        self.addCleanup(nfcapd.__del__)
        reexport = Nfcapd(scratch, "nfcapd-reexport")
        self.addCleanup(reexport.__del__)
        port = free_udp_port()
        hostloom = Hostloom(scratch, [self.empty, "--collect", "127.0.0.1:%d" % port,
                                      "--export-ipfix", "127.0.0.1:%d" % reexport.port,
                                      "--export-idle-timeout", "1"])
        relay = Relay([port, nfcapd.port])
        try:
            softflowd(scratch, self.pcap, version, relay.port, extra)
            expected = totals(self.truth)[0]
            wait_for("hostloom to fold every flow", lambda: self.collected_packets(hostloom) >= expected)
            self.assertEqual(hostloom.edges(), self.truth)
            stats = hostloom.stats()["collector"]
            self.assertEqual(len(stats["exporters"]), 1)
            exporter = stats["exporters"][0]
            self.assertEqual(exporter["version"], version)
            for counter in ("gaps", "malformed", "refused"):
                self.assertEqual(exporter[counter], 0, counter)
            self.assertEqual([exporter["packets"], exporter["bytes"]], totals(self.truth))
        finally:
            hostloom.stop()  # sends what is still pending to the re-export's collector
            relay.close()
        summary = nfcapd.stop()
        self.assertIn("Bad Packets: 0", summary)
        self.assertEqual(protocol_names(nfcapd.aggregated()), self.truth)
        summary = reexport.stop()
        self.assertIn("Bad Packets: 0", summary)
        self.assertIn("Sequence Errors: 0", summary)
        self.assertEqual(protocol_names(reexport.aggregated()), self.truth)



class FlowPeers(PeerChecks):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pcap, cls.truth = generate(cls.scratch, "flows.pcap", "--flows", "300", "--packets", "6000")

    def test_ipfix(self):
        self.check_version(10)

    def test_ipfix_with_milliseconds(self):
        self.check_version(10, ("-A", "milli"))

    def test_netflow_v9(self):
        self.check_version(9)

    def test_netflow_v5(self):
        self.check_version(5)

    def test_two_softflowd_are_two_exporters(self):
        scratch = os.path.join(self.scratch, "two")
        os.makedirs(scratch)
        port = free_udp_port()
        hostloom = Hostloom(scratch, [self.empty, "--collect", "127.0.0.1:%d" % port])
        try:
            softflowd(scratch, self.pcap, 10, port)
            softflowd(scratch, self.pcap, 9, port)
            expected = 2 * totals(self.truth)[0]
            wait_for("both exports", lambda: self.collected_packets(hostloom) >= expected)
            exporters = hostloom.stats()["collector"]["exporters"]
            self.assertEqual(len(exporters), 2)
            self.assertNotEqual(exporters[0]["port"], exporters[1]["port"])
            self.assertEqual(sorted(e["version"] for e in exporters), [9, 10])
            doubled = {k: [2 * v[0], 2 * v[1]] for k, v in self.truth.items()}
            self.assertEqual(hostloom.edges(), doubled)
            # Each edge knows both exporters that reported it.
            attribution = json.loads(hostloom.get("/exporters"))
            self.assertEqual(len(attribution["exporters"]), 2)
            self.assertEqual(sorted((e["source"], e["target"], e["protocol"], e["dstPort"])
                                    for e in attribution["edges"]), sorted(self.truth))
            for edge in attribution["edges"]:
                self.assertEqual(sorted(edge["exporters"]), [0, 1], edge)
            # And so does the GraphML document: both, on every edge.
            ns = "{http://graphml.graphdrawing.org/xmlns}"
            root = ET.fromstring(hostloom.get("/graph.graphml"))
            edges = list(root.iter(ns + "edge"))
            self.assertEqual(len(edges), len(self.truth))
            for edge in edges:
                reported = [d.text for d in edge.findall(ns + "data") if d.get("key") == "exporters"]
                self.assertEqual(len(reported), 1)
                self.assertEqual(sorted(reported[0].split("; ")), sorted(attribution["exporters"]))
        finally:
            hostloom.stop()

    def test_exporters_outside_the_accepted_range_are_dropped(self):
        scratch = os.path.join(self.scratch, "refused")
        os.makedirs(scratch)
        port = free_udp_port()
        hostloom = Hostloom(scratch, [self.empty, "--collect", "127.0.0.1:%d" % port,
                                      "--collect-from", "198.18.7.0/24"])
        try:
            softflowd(scratch, self.pcap, 10, port)
            wait_for("the refusals", lambda: hostloom.stats()["collector"]["refusedSenders"] > 0)
            self.assertEqual(hostloom.stats()["collector"]["exporters"], [])
            self.assertEqual(hostloom.edges(), {})
        finally:
            hostloom.stop()

    def test_export_of_a_capture_file(self):
        scratch = os.path.join(self.scratch, "export")
        os.makedirs(scratch)
        nfcapd = Nfcapd(scratch, "nfcapd")
        self.addCleanup(nfcapd.__del__)
        relay = Relay([nfcapd.port])
        hostloom = Hostloom(scratch, [self.pcap, "--export-ipfix", "127.0.0.1:%d" % relay.port,
                                      "--export-idle-timeout", "1", "--export-domain", "26"])
        try:
            graph = hostloom.edges()
            self.assertEqual(graph, self.truth)
            # Idle after the file's last frame, every edge goes out within a tick.
            wait_for("the export", lambda: sum(len(d) for d in relay.datagrams) > 300 * 45)
            time.sleep(0.5)
        finally:
            hostloom.stop()
            relay.close()
        summary = nfcapd.stop()
        self.assertIn("Bad Packets: 0", summary)
        self.assertIn("Sequence Errors: 0", summary)
        self.assertEqual(totals(nfcapd.aggregated()), totals(graph))
        self.assertEqual(protocol_names(nfcapd.aggregated()), graph)
        decoded = os.path.join(scratch, "export.pcap")
        relay.write_pcap(decoded, 4739)
        fields = subprocess.run(
            ["tshark", "-n", "-r", decoded, "-d", "udp.port==4739,cflow", "-T", "fields",
             "-e", "cflow.od_id", "-e", "_ws.malformed", "-e", "_ws.expert.severity"],
            check=True, capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(len(fields), len(relay.datagrams))
        for line in fields:
            columns = line.split("\t")
            self.assertEqual(columns[0].split(",")[0], "26", line)
            self.assertEqual(columns[1:], ["", ""][:len(columns) - 1], line)


class FlowPeersAtScale(PeerChecks):
    """The ground truth at full size: a million packets over 10,000 flows,
    small frames so the file stays near 130 MB (made at run time, removed
    after), through softflowd's IPFIX to hostloom and nfcapd."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pcap, cls.truth = generate(cls.scratch, "million.pcap", "--flows", "10000", "--packets", "1000000",
                                       "--max-payload", "120")

    def test_ipfix_million_packets(self):
        self.assertEqual(totals(self.truth)[0], 1_000_000)
        # softflowd keeps 8192 flows by default and would expire some early.
        self.check_version(10, ("-m", "20000"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostloom", required=True)
    parser.add_argument("--scale", action="store_true", help="only the run at full size")
    args, rest = parser.parse_known_args()
    HOSTLOOM = args.hostloom
    unittest.main(argv=[sys.argv[0]] + (rest or ["FlowPeersAtScale" if args.scale else "FlowPeers"]))
