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
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet --warnings-as-errors='*'
