#!/usr/bin/env python3
"""Pause and resume a Hostloom that holds a large graph, as live_bench's
prefilled mode does between its floods, and check that it still answers.

One Hostloom per build gets PREFILL distinct conversations over a veth from a
namespace of our own (frame_flood), then goes through CYCLES of: switch to an
idle veth, SIGSTOP, a flood on the other veth while it is stopped (as the
other receivers of live_bench get theirs), a wait, SIGCONT, switch back,
GET /interfaces and /graph, and a short flood of conversations it already
holds, whose frames must show up in the graph. Every request's answer or
error and its time, the process's RSS, and its exit status if it ends, go to
standard error; each Hostloom's log is copied to --log-dir. The run stops
at the first failure of a build and says what it was.

    sudo bench/live/pause_resume.py --build build/bench [--prefill 1000000]
        [--cycles 4] [--stops 5,30,90] [--log-dir DIR] [--reference BINARY]
        [--cpus 0,1]

--cpus keeps every thread of Hostloom on those CPUs, for a small machine's
share of time on a large one.

Everything runs in a namespace and on veth pairs made here and removed on
every exit; floods and waits are bounded.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import live_bench
from live_bench import Flood, Hostloom, Veths, peak_rss_mb

CHECK_FRAMES = 100000
CHECK_RATE = 100000


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def pin(pid, cpus):
    for thread in os.listdir(f"/proc/{pid}/task"):
        os.sched_setaffinity(int(thread), cpus)


def say(text):
    print(time.strftime("%H:%M:%S ") + text, file=sys.stderr, flush=True)


class Failed(Exception):
    pass


def timed(what, action):
    began = time.monotonic()
    try:
        result = action()
    except Exception as error:  # the failure is the finding
        raise Failed(f"{what}: {type(error).__name__}: {error} "
                     f"after {time.monotonic() - began:.2f} s") from error
    say(f"  {what}: ok in {time.monotonic() - began:.2f} s")
    return result


def kernel_lines_about(pid):
    """What the kernel log says about `pid`, such as an OOM kill."""
    out = subprocess.run(["dmesg"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [line for line in out.stdout.splitlines() if re.search(rf"\b{pid}\b", line)]


def alive(hostloom, when):
    status = hostloom.process.poll()
    if status is not None:
        why = "; ".join(kernel_lines_about(hostloom.pid)[-3:]) or "nothing in the kernel log"
        raise Failed(f"{when}: the process ended with status {status} ({why})")


def request(hostloom, method, path, body=None):
    status, reply = hostloom._request(method, path, body)
    if status != 200:
        raise RuntimeError(f"{method} {path}: {status} {reply[:200]!r}")
    return reply


def prefill(args, veths, flood, hostloom):
    hostloom.select(veths.flood)
    edges = 0
    for _ in range(args.prefill_passes):
        flood.send(args.prefill_rate, args.prefill, args.prefill)
        edges, _ = hostloom.settled_graph(time.monotonic())
        if edges >= args.prefill * 0.99:
            break
    say(f"  prefill: {edges} edges, RSS {rss_mb(hostloom.pid):.0f} MB, "
        f"peak {peak_rss_mb(hostloom.pid):.0f} MB")
    return edges


def cycle(args, veths, flood, hostloom, stop_seconds):
    timed("switch to the idle veth", lambda: hostloom.select(veths.idle))
    os.kill(hostloom.pid, signal.SIGSTOP)
    stopped = time.monotonic()
    sent = flood.send(args.stopped_rate, args.stopped_frames, live_bench.CONVERSATIONS)
    say(f"  stopped; {sent['sent']:.0f} frames sent past it on the other veth")
    time.sleep(max(0.0, stopped + stop_seconds - time.monotonic()))
    os.kill(hostloom.pid, signal.SIGCONT)
    say(f"  continued after {time.monotonic() - stopped:.1f} s stopped")
    alive(hostloom, "after SIGCONT")
    timed("switch back to the flooded veth", lambda: hostloom.select(veths.flood))
    timed("GET /interfaces", lambda: request(hostloom, "GET", "/interfaces"))
    _, before = timed("GET /graph", lambda: hostloom.settled_graph(time.monotonic()))
    flood.send(CHECK_RATE, CHECK_FRAMES, args.prefill)
    _, after = timed("graph after a check flood", lambda: hostloom.settled_graph(time.monotonic()))
    if after <= before:
        raise Failed(f"the check flood left the packet count at {after} (was {before})")
    say(f"  folded {after - before} of {CHECK_FRAMES} check frames; RSS {rss_mb(hostloom.pid):.0f} MB")
    alive(hostloom, "after the cycle")


def run_build(args, veths, scratch, name, binary):
    flood = Flood(args, veths)
    hostloom = Hostloom(binary, scratch)
    if args.cpus:
        pin(hostloom.pid, args.cpus)
    say(f"{name}: {binary}, pid {hostloom.pid}, port {hostloom.port}, "
        f"CPUs {sorted(os.sched_getaffinity(hostloom.pid))}")
    outcome = "survived"
    try:
        edges = prefill(args, veths, flood, hostloom)
        for number in range(args.cycles):
            stop_seconds = args.stops[number % len(args.stops)]
            say(f"{name} cycle {number + 1}: {edges} edges, stopped for {stop_seconds} s")
            cycle(args, veths, flood, hostloom, stop_seconds)
    except Failed as failure:
        outcome = f"FAILED: {failure}"
        if hostloom.process.poll() is not None and "ended with status" not in outcome:
            try:
                alive(hostloom, "by then")
            except Failed as ended:
                outcome += f"; {ended}"
    finally:
        hostloom.close()
        if args.log_dir:
            kept = os.path.join(args.log_dir, f"{name}-{hostloom.pid}-hostloom-log.txt")
            shutil.copyfile(os.path.join(hostloom.folder, "hostloom-log.txt"), kept)
            say(f"{name}: log kept as {kept}")
    say(f"{name}: {outcome}")
    return outcome == "survived"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/bench",
                        help="build folder holding src/app/hostloom and bench/live/frame_flood")
    parser.add_argument("--hostloom", help="the binary under test (default: from --build)")
    parser.add_argument("--flood", help="the sender (default: from --build)")
    parser.add_argument("--reference", metavar="BINARY", help="another build put through the same")
    parser.add_argument("--prefill", type=int, default=1000000)
    parser.add_argument("--prefill-rate", type=int, default=100000)
    parser.add_argument("--prefill-passes", type=int, default=3)
    parser.add_argument("--cycles", type=int, default=4)
    parser.add_argument("--stops", default="5,30,90", help="seconds stopped, in turn")
    parser.add_argument("--stopped-frames", type=int, default=1000000)
    parser.add_argument("--stopped-rate", type=int, default=200000)
    parser.add_argument("--log-dir", help="where each Hostloom's log is kept")
    parser.add_argument("--cpus", help="CPU numbers Hostloom's threads are kept on, e.g. 0,1")
    args = parser.parse_args()
    args.hostloom = os.path.abspath(args.hostloom or os.path.join(args.build, "src/app/hostloom"))
    args.flood = os.path.abspath(args.flood or os.path.join(args.build, "bench/live/frame_flood"))
    args.stops = [float(s) for s in args.stops.split(",")]
    args.cpus = {int(c) for c in args.cpus.split(",")} if args.cpus else None
    args.builds = [("hostloom", args.hostloom)]
    if args.reference:
        args.builds.append(("reference", os.path.abspath(args.reference)))
    if not (0 < args.prefill <= 2_000_000 and 0 < args.cycles <= 20 and
            all(0 <= s <= 600 for s in args.stops) and 0 < args.stopped_frames <= 10_000_000):
        parser.error("--prefill up to 2,000,000, --cycles up to 20, --stops up to 600 s")
    if args.log_dir:
        os.makedirs(args.log_dir, exist_ok=True)
    return args


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: it makes a namespace and veth pairs and captures on them")
    for program in [binary for _, binary in args.builds] + [args.flood]:
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: cmake --build --preset bench --target hostloom frame_flood")
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    veths = Veths()
    survived = True
    with tempfile.TemporaryDirectory(prefix="hostloom-pause-") as scratch:
        try:
            veths.open()
            for name, binary in args.builds:
                survived = run_build(args, veths, scratch, name, binary) and survived
        finally:
            veths.close()
    sys.exit(0 if survived else 1)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
