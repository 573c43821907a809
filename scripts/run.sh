#!/usr/bin/env bash
# Installs what is missing, builds and starts Hostloom, then prints the page's
# address and the log file's path (the program itself writes nothing to the
# terminal). Arguments are passed on to hostloom. Capturing needs root or the
# cap_net_raw and cap_net_admin capabilities on the binary (README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install.sh"
"$root/scripts/build.sh"

# Where Hostloom may log (README, "Where to find the page"): the temporary
# directory, or the user's own directory when that one is shared. The one
# that grows with a new server line after the start is this run's.
candidates=("${TMPDIR:-/tmp}/hostloom-log.txt" "$HOME/.local/state/hostloom/hostloom-log.txt")
[[ -n "${XDG_RUNTIME_DIR:-}" ]] && candidates+=("$XDG_RUNTIME_DIR/hostloom-log.txt")
sizes=()
for candidate in "${candidates[@]}"; do sizes+=("$(stat -c %s "$candidate" 2>/dev/null || echo 0)"); done

"$root/build/release/src/app/hostloom" "$@" &
pid=$!
# Ctrl+C or a kill of this script ends Hostloom in order, as it would alone.
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM

log=
url=
for _ in $(seq 100); do
  for i in "${!candidates[@]}"; do
    found=$(tail -c +"$((sizes[i] + 1))" "${candidates[i]}" 2>/dev/null |
      sed -n 's/.*--- Server starting on \(http:[^ ]*\) ---.*/\1/p' | tail -n 1 || true)
    if [[ -n "$found" ]]; then
      url=$found
      log=${candidates[i]}
    fi
  done
  [[ -n "$url" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -n "$url" ]]; then
  echo "Hostloom runs at $url (Ctrl+C ends it)"
  echo "Its log: $log"
else
  echo "Hostloom has not served its page yet; its log is one of: ${candidates[*]}"
fi
set +e
wait "$pid"
status=$?
# A trapped signal interrupts the first wait; the second gets the real end.
if kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; fi
exit "$status"
