#!/usr/bin/env python3
"""The IPFIX export from live capture, received by nfcapd.

Two network namespaces of this run's own, joined by a veth pair: hostloom,
nfcapd and this test run in the first and capture on its end of the pair; a
sender in the second sends a known number of UDP datagrams of known sizes
(and one TCP conversation) across the pair. IPv6 is off on the pair, so
nothing but the test's own traffic (and ARP, which the graph does not count)
crosses it. The graph must show exactly what was sent, and what nfcapd
stores of hostloom's export must be exactly the graph, packets and bytes,
with no bad packets and no sequence errors.

  flow_export_live_test.py --hostloom BIN
"""
import argparse
import os
import subprocess
import sys
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import flow_peers_test as peers  # noqa: E402

# The pair's addresses: only inside this run's namespaces.
CAPTURE_ADDRESS = "198.18.26.1"
SENDER_ADDRESS = "198.18.26.2"
UDP_PORT = 5140
TCP_PORT = 5141
# Payload sizes of the UDP datagrams sent, in order.
UDP_PAYLOADS = [18 + (n * 37) % 1200 for n in range(200)]

SENDER = r"""
import socket, sys
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("{sender}", 0))
for size in {payloads}:
    udp.sendto(b"u" * size, ("{capture}", {udp_port}))
with socket.create_connection(("{capture}", {tcp_port}), timeout=5) as tcp:
    tcp.sendall(b"t" * 3000)
    tcp.shutdown(socket.SHUT_WR)
    while tcp.recv(65536):
        pass
"""

# In the capture namespace: takes the UDP datagrams and the TCP conversation
# (so neither is answered by a port-unreachable), until told to end.
LISTENER = r"""
import socket, sys, threading
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
udp.bind(("{capture}", {udp_port}))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.bind(("{capture}", {tcp_port}))
tcp.listen()
def serve():
    connection, _ = tcp.accept()
    with connection:
        while connection.recv(65536):
            pass
threading.Thread(target=serve, daemon=True).start()
print("listening", flush=True)
sys.stdin.read()
"""


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Namespaces:
    """The two namespaces and the veth pair, named after this run's pid."""

    def __init__(self):
        tag = "%d" % os.getpid()
        self.capture = "hl-flows-cap-" + tag
        self.sender = "hl-flows-snd-" + tag
        self.veth = ("hlfc" + tag)[:15], ("hlfs" + tag)[:15]
        run("ip", "netns", "add", self.capture)
        try:
            run("ip", "netns", "add", self.sender)
            run("ip", "-n", self.capture, "link", "add", self.veth[0], "type", "veth",
                "peer", "name", self.veth[1], "netns", self.sender)
            for namespace, device, address in ((self.capture, self.veth[0], CAPTURE_ADDRESS),
                                               (self.sender, self.veth[1], SENDER_ADDRESS)):
                run("ip", "netns", "exec", namespace, "sysctl", "-q", "-w",
                    "net.ipv6.conf.%s.disable_ipv6=1" % device)
                run("ip", "-n", namespace, "addr", "add", address + "/30", "dev", device)
                run("ip", "-n", namespace, "link", "set", device, "up")
                run("ip", "-n", namespace, "link", "set", "lo", "up")
        except BaseException:
            self.remove()
            raise

    def remove(self):
        for namespace in (self.capture, self.sender):
            subprocess.run(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)


class LiveExport(unittest.TestCase):
    def setUp(self):
        self.scratch = os.path.join(os.environ["HOSTLOOM_SCRATCH"], self.id().split(".")[-1])
        os.makedirs(self.scratch)

    def test_live_capture_exported_to_nfcapd(self):
        namespace = os.environ["HOSTLOOM_SENDER_NAMESPACE"]
        device = os.environ["HOSTLOOM_CAPTURE_DEVICE"]
        nfcapd = peers.Nfcapd(self.scratch, "nfcapd")
        self.addCleanup(nfcapd.__del__)
        listener = subprocess.Popen([sys.executable, "-c", LISTENER.format(
            capture=CAPTURE_ADDRESS, udp_port=UDP_PORT, tcp_port=TCP_PORT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(listener.wait, 10)
        self.addCleanup(listener.stdin.close)
        self.addCleanup(listener.stdout.close)
        self.assertEqual(listener.stdout.readline().strip(), "listening")
        hostloom = peers.Hostloom(self.scratch, ["--no-browser", "--export-ipfix", "127.0.0.1:%d" % nfcapd.port,
                                                 "--export-idle-timeout", "1", "--export-domain", "2626"])
        try:
            request = urllib.request.Request(hostloom.url + "/set-interface", method="POST",
                                             data=('{"interface":"%s"}' % device).encode())
            with urllib.request.urlopen(request, timeout=10) as reply:
                self.assertEqual(reply.status, 200)
            subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-c", SENDER.format(
                sender=SENDER_ADDRESS, capture=CAPTURE_ADDRESS, payloads=UDP_PAYLOADS,
                udp_port=UDP_PORT, tcp_port=TCP_PORT)], check=True, timeout=30)
            sent = [len(UDP_PAYLOADS), sum(20 + 8 + size for size in UDP_PAYLOADS)]
            udp_key = (SENDER_ADDRESS, CAPTURE_ADDRESS, "UDP", UDP_PORT)
            tcp_key = (SENDER_ADDRESS, CAPTURE_ADDRESS, "TCP", TCP_PORT)
            peers.wait_for("the datagrams and the conversation in the graph",
                           lambda: (lambda g: g.get(udp_key) == sent and tcp_key in g)(hostloom.edges()))
            # The TCP conversation's last segments may still be on their way:
            # the graph is read again once it has been still for a while.
            graph = self.settled(hostloom)
            self.assertEqual(graph[udp_key], sent)
            self.assertGreaterEqual(graph[tcp_key][1], 3000 + 40 * graph[tcp_key][0])
            # Idle past the timeout, every edge goes out within a tick.
            time.sleep(2.5)
        finally:
            hostloom.stop()
        summary = nfcapd.stop()
        self.assertIn("Bad Packets: 0", summary)
        self.assertIn("Sequence Errors: 0", summary)
        self.assertEqual(peers.protocol_names(nfcapd.aggregated()), graph)

    @staticmethod
    def settled(hostloom):
        last = hostloom.edges()
        for _ in range(40):
            time.sleep(0.5)
            now = hostloom.edges()
            if now == last:
                return now
            last = now
        raise AssertionError("the graph kept changing: %s" % last)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostloom", required=True)
    args, rest = parser.parse_known_args()
    if "HOSTLOOM_SENDER_NAMESPACE" in os.environ:
        peers.HOSTLOOM = args.hostloom
        unittest.main(argv=[sys.argv[0]] + rest)
    if os.geteuid() != 0:
        print("skipped: namespaces and capture need root")
        sys.exit(0)
    import tempfile
    import shutil
    scratch = tempfile.mkdtemp(prefix="hostloom-live-export-%d-" % os.getpid())
    namespaces = Namespaces()
    try:
        env = dict(os.environ, HOSTLOOM_SCRATCH=scratch, HOSTLOOM_SENDER_NAMESPACE=namespaces.sender,
                   HOSTLOOM_CAPTURE_DEVICE=namespaces.veth[0])
        status = subprocess.run(["ip", "netns", "exec", namespaces.capture, sys.executable, __file__,
                                 "--hostloom", args.hostloom] + rest, env=env).returncode
    finally:
        namespaces.remove()
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
