#!/usr/bin/env bash
# Runs clang-tidy, with the checks in .clang-tidy, over every .cpp of src/ and
# tools/ that the Linux build compiles; any finding fails the run.
#   scripts/tidy.sh [file...]   only the given files
# Sources of the Windows build alone are not in the Linux compile database and
# are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tidy=${CLANG_TIDY:-clang-tidy}
build="$root/build/debug"

# The debug preset exports compile_commands.json; configuring is enough.
cmake --preset debug >/dev/null
database="$build/compile_commands.json"

if (( $# )); then
  candidates=("$@")
else
  mapfile -t candidates < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
fi
files=()
for f in "${candidates[@]}"; do
  if grep -qF "\"file\": \"$root/${f#"$root/"}\"" "$database"; then
    files+=("$f")
  else
    echo "tidy: skipping $f (not in the Linux build)"
  fi
done
(( ${#files[@]} )) || { echo "tidy: no files" >&2; exit 1; }

echo "tidy: $("$tidy" --version | grep -m1 -o 'version [0-9.]*'), ${#files[@]} files"
# Each file's output goes to a log of its own, shown in the files' order once
# all are checked, without the "N warnings generated." line clang-tidy adds
# for the compiler's warnings its filter hid; a file it fails on is noted.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build logs
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" bash -c '
    log="$logs/$(printf %s "$1" | tr / _).log"
    "$tidy" -p "$build" --quiet --warnings-as-errors="*" "$1" >"$log" 2>&1 || echo "$1" >>"$logs/failed"
  ' tidy-file || true
findings=0
for f in "${files[@]}"; do
  log="$logs/$(printf %s "$f" | tr / _).log"
  [[ -f "$log" ]] || continue
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
  findings=$(( findings + $(grep -c -E ': (warning|error): ' "$log" || true) ))
done
failed=0
[[ -f "$logs/failed" ]] && failed=$(wc -l <"$logs/failed")
echo "tidy: ${#files[@]} files checked, $findings findings$( (( failed )) && echo ", $failed files failed")"
(( failed == 0 ))
