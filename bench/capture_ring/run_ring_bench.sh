#!/usr/bin/env bash
# How long a stopped reader may stay stopped before the kernel ring drops
# frames, for several ring settings, interleaved run by run (the machine is
# shared and noisy), medians printed.
#
#   bench/capture_ring/run_ring_bench.sh BUILD_DIR [runs] [rate] [stall_ms] [settings...]
#
# BUILD_DIR holds bench/capture_ring/{ring_reader,ring_flood} (bench preset).
# A setting is BUFFER_MIB:HANDOVER_MS (BUFFER_MIB 0: libpcap's default).
# Each run makes two namespaces joined by a veth pair, reads on one end,
# floods from the other at `rate` frames/s, stops the reader (SIGSTOP) for
# `stall_ms` in the middle of the flood and lets it go on (SIGCONT). The ring
# held the stall less the flood time its drops stand for (the whole stall
# when nothing was dropped). The flood runs at the lowest real-time priority, for its few
# seconds only: on a busy machine it would not reach its rate otherwise. Needs root; every count and
# time is bounded, and the namespaces go when the script ends.
set -euo pipefail

build=$1
runs=${2:-3}
rate=${3:-100000}
stall_ms=${4:-600}
shift $(($# < 4 ? $# : 4))
settings=("$@")
[[ ${#settings[@]} -gt 0 ]] || settings=(0:10 32:10 32:100)

reader=$build/bench/capture_ring/ring_reader
flood=$build/bench/capture_ring/ring_flood
lead_ms=400
tail_ms=400
count=$((rate * (lead_ms + stall_ms + tail_ms) / 1000))

cap=hlring-cap-$$
src=hlring-src-$$
results=$(mktemp)
cleanup() {
  ip netns del "$cap" 2>/dev/null || true
  ip netns del "$src" 2>/dev/null || true
  rm -f "$results"
}
trap cleanup EXIT

ip netns add "$cap"
ip netns add "$src"
ip link add hlrc$$ netns "$cap" type veth peer name hlrs$$ netns "$src"
ip -n "$cap" link set hlrc$$ up
ip -n "$src" link set hlrs$$ up
ip -n "$cap" addr add 10.201.0.1/24 dev hlrc$$
ip -n "$src" addr add 10.201.0.2/24 dev hlrs$$
# Frames go to a neighbour that is not there: the capture end sees each one
# and nothing answers, so only the flood crosses the link.
mac=$(ip -n "$cap" -o link show hlrc$$ | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
ip -n "$src" neigh add 10.201.0.9 lladdr "$mac" dev hlrs$$ nud permanent

one_run() {
  local setting=$1 out
  out=$(mktemp)
  ip netns exec "$cap" "$reader" hlrc$$ "${setting%%:*}" "${setting##*:}" 1000 30000 >"$out" &
  local reader_pid=$!
  for _ in $(seq 100); do grep -q ready "$out" && break; sleep 0.05; done
  ip netns exec "$src" chrt -f 1 "$flood" 10.201.0.9 9 "$rate" "$count" >"$out.flood" &
  local flood_pid=$!
  sleep "$(awk "BEGIN{print $lead_ms/1000}")"
  kill -STOP "$reader_pid"
  sleep "$(awk "BEGIN{print $stall_ms/1000}")"
  kill -CONT "$reader_pid"
  wait "$flood_pid"
  wait "$reader_pid"
  local line flood_line
  line=$(grep frames= "$out")
  flood_line=$(cat "$out.flood")
  rm -f "$out" "$out.flood"
  echo "$setting $line $flood_line"
}

for ((i = 1; i <= runs; i++)); do
  for setting in "${settings[@]}"; do
    line=$(one_run "$setting")
    echo "run $i: $line" >&2
    echo "$line" >>"$results"
  done
done

python3 - "$results" "$stall_ms" <<'PY'
import statistics
import sys

stall_ms = float(sys.argv[2])
rows = {}
for line in open(sys.argv[1]):
    setting, *fields = line.split()
    values = dict(field.split("=", 1) for field in fields)
    rows.setdefault(setting, []).append(values)

print(f"stall {stall_ms:.0f} ms; medians over {max(len(r) for r in rows.values())} runs")
print("buffer_mib:handover_ms".ljust(24) + "sent_rate".rjust(11) + "kernel_drops".rjust(14)
      + "held_ms".rjust(10))
for setting, runs in rows.items():
    rate = statistics.median(float(r["rate"]) for r in runs)
    drops = statistics.median(float(r["kernel_drops"]) for r in runs)
    held = statistics.median(
        stall_ms - float(r["kernel_drops"]) * 1000 / float(r["rate"]) for r in runs)
    print(setting.ljust(24) + f"{rate:11.0f}{drops:14.0f}{held:10.0f}"
          + ("" if drops > 0 else "  (no drop: held the whole stall)"))
PY
