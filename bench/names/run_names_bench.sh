#!/usr/bin/env bash
# The pipeline's rate with and without the host name reader, on a generated
# capture where one frame in twenty is a DNS answer; the two modes alternate
# in every round so both see the same load, and medians are reported.
#   run_names_bench.sh REPLAY_BINARY WORK_DIR [FRAMES] [ROUNDS] [REFERENCE_BINARY]
# With REFERENCE_BINARY (another build's hostloom-replay) its two modes run in
# the same rounds, and its figures follow, for before/after in one run.
# The captures are generated into WORK_DIR once and never committed.
set -euo pipefail
replay=$1
work=$2
frames=${3:-1000000}
rounds=${4:-7}
reference=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
base="$work/replay-mix-$frames.pcap"
mix="$work/dns-answer-mix-$frames.pcap"
if [[ ! -s $base ]]; then
  python3 "$here/../replay/generate_capture.py" --frames "$frames" "$base.tmp"
  mv "$base.tmp" "$base"
fi
if [[ ! -s $mix ]]; then
  python3 "$here/dns_answer_mix.py" "$base" "$mix.tmp"
  mv "$mix.tmp" "$mix"
fi

rate() { awk -F': ' '/^frames per second/ {print $2}'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
off=()
on=()
ref_off=()
ref_on=()
# Which mode goes first changes every round, so neither always runs on a
# cache the other warmed.
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    off+=("$("$replay" --no-names "$mix" | rate)")
    on+=("$("$replay" "$mix" | rate)")
    if [[ -n $reference ]]; then
      ref_off+=("$("$reference" --no-names "$mix" | rate)")
      ref_on+=("$("$reference" "$mix" | rate)")
    fi
  else
    if [[ -n $reference ]]; then
      ref_on+=("$("$reference" "$mix" | rate)")
      ref_off+=("$("$reference" --no-names "$mix" | rate)")
    fi
    on+=("$("$replay" "$mix" | rate)")
    off+=("$("$replay" --no-names "$mix" | rate)")
  fi
  echo "round $round: names off ${off[-1]} fps, names on ${on[-1]} fps"
  [[ -z $reference ]] || echo "  reference: names off ${ref_off[-1]} fps, names on ${ref_on[-1]} fps"
done
"$replay" "$mix" | grep '^names:' | sed 's/^/  /'

summarise() {
  local label=$1 off_median on_median paired
  shift
  local -n off_rates=$1 on_rates=$2
  off_median=$(printf '%s\n' "${off_rates[@]}" | median)
  on_median=$(printf '%s\n' "${on_rates[@]}" | median)
  echo "${label}median names off: $off_median frames/s"
  echo "${label}median names on:  $on_median frames/s"
  awk -v on="$on_median" -v off="$off_median" -v label="$label" \
    'BEGIN { printf "%sslower with names: %.1f %% (target <= 5 %%)\n", label, (1 - on / off) * 100 }'
  # Each round's two runs share that round's load, so the median of the
  # rounds' own slowdowns is less swayed by a neighbour's burst.
  paired=$(paste <(printf '%s\n' "${off_rates[@]}") <(printf '%s\n' "${on_rates[@]}") |
    awk '{ printf "%.6f\n", (1 - $2 / $1) * 100 }' | median)
  printf '%smedian of the rounds'"'"' own slowdowns: %.1f %%\n' "$label" "$paired"
}
summarise "" off on
[[ -z $reference ]] || summarise "reference: " ref_off ref_on
