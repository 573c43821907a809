#!/usr/bin/env bash
# Runs two builds of abuse_soak interleaved (A B A B ...) and prints the
# median of each figure per build, so a busy machine weighs on both alike.
#
#   bench/abuse/run_abuse_soak.sh BEFORE_BINARY AFTER_BINARY [runs] [edges] [downloads] [pages]
#
# Each run is bounded (about a minute and a half at the defaults) and uses
# only loopback; at 600,000 edges a build without the write limits may
# reach several gigabytes.
set -euo pipefail

before=$1
after=$2
runs=${3:-3}
shift 2
shift $(($# > 0 ? 1 : 0)) || true
args=("$@")

results=$(mktemp)
trap 'rm -f "$results"' EXIT

for ((i = 1; i <= runs; i++)); do
  for build in before after; do
    binary=$before
    [[ $build == after ]] && binary=$after
    line=$("$binary" "${args[@]}")
    echo "$build run $i: $line" >&2
    echo "$build $line" >>"$results"
  done
done

python3 - "$results" <<'PY'
import statistics
import sys

rows = {}
for line in open(sys.argv[1]):
    build, *fields = line.split()
    values = dict(field.split("=", 1) for field in fields)
    rows.setdefault(build, []).append(values)

keys = ["idle_rss_mb", "peak_rss_mb", "ratio", "control_idle_p50_ms", "control_p50_ms",
        "control_p99_ms", "control_max_ms", "downloads_ended", "pages_ended"]
print("figure".ljust(22) + "".join(build.rjust(12) for build in rows))
for key in keys:
    medians = [statistics.median(float(r[key]) for r in runs) for runs in rows.values()]
    print(key.ljust(22) + "".join(f"{m:12.2f}" for m in medians))
PY
