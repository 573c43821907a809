#!/usr/bin/env bash
# Measures hostloom-replay's full pipeline against libpcap's read floor on a
# generated capture of realistic traffic, in interleaved rounds, with
# optional references measured in the same rounds:
#   run_replay_bench.sh REPLAY_BINARY WORK_DIR [FRAMES] [options]
#     --rounds N           rounds (default 5); medians are reported
#     --reference BINARY   another hostloom-replay build (say, the previous
#                          commit's), run in every round beside the first
#     --baseline BINARY    a program printing the same summary (the
#                          hand-written count loop, libtins); repeatable
# The capture is generated into WORK_DIR once and never committed. Each
# pipeline run goes through /usr/bin/time, for its CPU time and peak RSS.
set -euo pipefail
replay=$1
work=$2
shift 2
frames=1000000
if [[ $# -gt 0 && $1 != --* ]]; then
  frames=$1
  shift
fi
rounds=5
reference=""
baselines=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --reference) reference=$2; shift 2 ;;
    --baseline) baselines+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
capture="$work/replay-mix-$frames.pcap"
if [[ ! -s $capture ]]; then
  echo "generating $capture"
  python3 "$here/generate_capture.py" --frames "$frames" "$capture.tmp"
  mv "$capture.tmp" "$capture"
fi

results=$(mktemp)
trap 'rm -f "$results" "$results.time"' EXIT
summary_field() { awk -F': ' -v f="$1" '$1 == f {print $2}'; }
# Runs "$@" and appends "name rate cpu_seconds peak_rss_kb records" to the
# results.
measure() {
  local name=$1
  shift
  local summary fps records
  summary=$(/usr/bin/time -f '%U %S %M' -o "$results.time" "$@")
  fps=$(summary_field 'frames per second' <<< "$summary")
  records=$(summary_field records <<< "$summary")
  read -r user sys rss < "$results.time"
  echo "$name $fps $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $rss ${records:-0}" >> "$results"
  echo "  $name: $fps frames/s, cpu $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s, peak rss $((rss / 1024)) MB"
}

# The modes alternate, and their order turns every round, so all see the
# same page cache and machine load; each round's ratio compares runs made
# seconds apart.
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  runs=("floor $replay --floor $capture" "pipeline $replay $capture")
  if [[ -n $reference ]]; then
    runs+=("reference_floor $reference --floor $capture" "reference_pipeline $reference $capture")
  fi
  for b in "${baselines[@]}"; do runs+=("baseline_$(basename "$b") $b $capture"); done
  count=${#runs[@]}
  for ((i = 0; i < count; i++)); do
    # shellcheck disable=SC2086
    measure ${runs[(i + round) % count]}
  done
done

median() {
  awk -v n="$1" -v col="$2" '$1 == n { print $col }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2];
                             else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Each round's pipeline / floor, then the median of those ratios.
ratio_median() {
  local pipeline=$1 floor=$2
  paste <(awk -v n="$pipeline" '$1 == n { print $2 }' "$results") \
        <(awk -v n="$floor" '$1 == n { print $2 }' "$results") |
    awk '{ print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "medians of $rounds rounds on $capture:"
for name in $(awk '{ print $1 }' "$results" | sort -u); do
  printf '  %-28s %10.0f frames/s  cpu %6.2f s  peak rss %5.0f MB\n' "$name" \
    "$(median "$name" 2)" "$(median "$name" 3)" "$(awk -v k="$(median "$name" 4)" 'BEGIN { print k / 1024 }')"
done
printf 'pipeline / floor (median of rounds):           %.3f (target >= 0.5)\n' \
  "$(ratio_median pipeline floor)"
if [[ -n $reference ]]; then
  printf 'reference pipeline / floor (median of rounds): %.3f\n' \
    "$(ratio_median reference_pipeline reference_floor)"
fi
# A baseline is only compared with the pipeline when it did the same work:
# the same records from the same frames, in every round.
records_of() { awk -v n="$1" '$1 == n { print $5 }' "$results" | sort -u | tr '\n' ' '; }
pipeline_records=$(records_of pipeline)
for b in "${baselines[@]}"; do
  name="baseline_$(basename "$b")"
  if [[ $(records_of "$name") != "$pipeline_records" ]]; then
    printf 'pipeline / %s: no ratio: it counted %srecords, the pipeline %s\n' "$(basename "$b")" \
      "$(records_of "$name")" "$pipeline_records"
    continue
  fi
  printf 'pipeline / %s: %.2f\n' "$(basename "$b")" \
    "$(awk -v p="$(median pipeline 2)" -v b="$(median "$name" 2)" 'BEGIN { print p / b }')"
done
