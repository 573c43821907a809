#!/usr/bin/env bash
# Runs the page tests (tests/browser), each test file in a network namespace
# of its own, whose lo only that file's own traffic crosses: a capture there
# never sees another program's loopback traffic, nor another test file's,
# which could push a page past its large-drawing threshold or add hosts a
# check does not expect. Needs root, as the tests do.
#   scripts/browser_tests.sh [--sequential] [test files...]
# By default every tests/browser/*.test.mjs, several at a time; --sequential
# runs one file at a time. The environment passes through (HOSTLOOM_BINARY,
# HOSTLOOM_ARTIFACT_DIR, ...). With HOSTLOOM_WINE_PREFIX (the Wine run, one
# file at a time) the prefix is booted first if it does not exist yet, and
# Wine's services are started afresh in each file's namespace, so that they
# see the same network as hostloom.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

parallel=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))
if [[ "${1:-}" == --sequential ]]; then
  parallel=1
  shift
fi
files=("$@")
(( ${#files[@]} )) || files=(tests/browser/*.test.mjs)
prefix=${HOSTLOOM_WINE_PREFIX:-}
[[ -z "$prefix" ]] || parallel=1

logs=$(mktemp -d)
namespaces=()
cleanup() {
  for namespace in "${namespaces[@]}"; do ip netns del "$namespace" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

stop_wine() {
  [[ -z "$prefix" ]] || WINEPREFIX="$prefix" wineserver --kill >/dev/null 2>&1 || true
}

# One test file in namespace number $1: its output goes to its log, its exit
# status to its status file.
run_file() {
  local index=$1 file=$2 namespace="hostloom-browser-$$-$1"
  local in_namespace=(ip netns exec "$namespace")
  ip netns add "$namespace"
  "${in_namespace[@]}" ip link set lo up
  # A local IPv6 address with hex letters, as a machine on an IPv6 network
  # has one: the search's letter-case test sends to it (over lo).
  "${in_namespace[@]}" ip link add hlv6a type veth peer name hlv6b
  "${in_namespace[@]}" ip link set hlv6a up
  "${in_namespace[@]}" ip link set hlv6b up
  "${in_namespace[@]}" ip -6 addr add 2001:db8:1::beef/64 dev hlv6a nodad
  local status=0
  if [[ -n "$prefix" && ! -d "$prefix" ]]; then
    WINEPREFIX="$prefix" WINEDEBUG=-all "${in_namespace[@]}" wine wineboot --init >/dev/null 2>&1 || status=$?
    WINEPREFIX="$prefix" "${in_namespace[@]}" wineserver --wait || true
  fi
  (( status )) || "${in_namespace[@]}" node --test "$file" >"$logs/$index.log" 2>&1 || status=$?
  stop_wine
  ip netns del "$namespace"
  echo "$status" >"$logs/$index.status"
}

stop_wine
running=0
for index in "${!files[@]}"; do
  namespaces+=("hostloom-browser-$$-$index")
  run_file "$index" "${files[$index]}" &
  if (( ++running >= parallel )); then
    wait -n || true
    (( running-- ))
  fi
done
wait

failed=0
for index in "${!files[@]}"; do
  file=${files[$index]}
  status=$(cat "$logs/$index.status" 2>/dev/null || echo 1)
  counts=$(grep -E '^# (pass|fail|skipped) ' "$logs/$index.log" 2>/dev/null | sed 's/^# //' | paste -sd, - || true)
  if [[ "$status" == 0 ]]; then
    echo "ok   $file (${counts:-no counts})"
  else
    failed=$(( failed + 1 ))
    echo "FAIL $file (${counts:-no counts}):"
    sed 's/^/    /' "$logs/$index.log" 2>/dev/null || true
  fi
done
echo "${#files[@]} test files, $failed failed"
(( failed == 0 ))
