#!/usr/bin/env bash
# Measures hostloom-replay's full pipeline against libpcap's read floor on a
# generated capture of realistic traffic, in one run of the same binary.
#   run_replay_bench.sh REPLAY_BINARY WORK_DIR [FRAMES] [BASELINE_BINARY]
# The capture is generated into WORK_DIR once and never committed.
set -euo pipefail
replay=$1
work=$2
frames=${3:-1000000}
baseline=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
capture="$work/replay-mix-$frames.pcap"
if [[ ! -s $capture ]]; then
  echo "generating $capture"
  python3 "$here/generate_capture.py" --frames "$frames" "$capture.tmp"
  mv "$capture.tmp" "$capture"
fi

rate() { awk -F': ' '/^frames per second/ {print $2}'; }
best_floor=0
best_pipeline=0
best_baseline=0
# Alternate the modes so both see the same page cache and machine load;
# each round's ratio compares runs made seconds apart, and the best of three
# of each mode is reported too.
for round in 1 2 3; do
  floor=$("$replay" --floor "$capture" | rate)
  pipeline_out=$("$replay" "$capture")
  pipeline=$(echo "$pipeline_out" | rate)
  (( floor > best_floor )) && best_floor=$floor
  (( pipeline > best_pipeline )) && best_pipeline=$pipeline
  if [[ -n $baseline ]]; then
    b=$("$baseline" "$capture" | rate)
    (( b > best_baseline )) && best_baseline=$b
  fi
  ratio=$(awk -v p="$pipeline" -v f="$floor" 'BEGIN { printf "%.3f", p / f }')
  echo "round $round: floor $floor fps, pipeline $pipeline fps (ratio $ratio)${baseline:+, baseline $b fps}"
done
echo "$pipeline_out" | sed 's/^/  pipeline /'
echo "floor (read only):      $best_floor frames/s"
echo "pipeline (full):        $best_pipeline frames/s"
awk -v p="$best_pipeline" -v f="$best_floor" 'BEGIN { printf "pipeline / floor:       %.3f (target >= 0.333)\n", p / f }'
if [[ -n $baseline ]]; then
  echo "libtins + unordered_map: $best_baseline frames/s"
  awk -v p="$best_pipeline" -v b="$best_baseline" 'BEGIN { printf "pipeline / baseline:    %.2f\n", p / b }'
fi
