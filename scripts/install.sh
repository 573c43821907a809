#!/usr/bin/env bash
# Installs what Hostloom needs on Debian 12. Idempotent: packages already
# present are skipped, so running it before every build costs a second.
#   scripts/install.sh            build and run dependencies, with the page's
#                                 chart library (the npm package echarts)
#   scripts/install.sh --package  also what the Debian package is built with
#   scripts/install.sh --test     also the package tools, the page's linter,
#                                 the test and browser tooling, and the Windows
#                                 cross compiler with Wine to run it
#   scripts/install.sh --bench    also the benchmark baselines and load tool
set -euo pipefail

want_package=0
want_tests=0
want_bench=0
for arg in "$@"; do
  case "$arg" in
    --package) want_package=1 ;;
    --test) want_package=1; want_tests=1 ;;
    --bench) want_package=1; want_tests=1; want_bench=1 ;;
    *) echo "usage: $0 [--package|--test|--bench]" >&2; exit 2 ;;
  esac
done

# nodejs and npm bring the chart library the build embeds (package-lock.json
# pins it).
packages=(g++ cmake make pkg-config libpcap-dev libboost1.81-dev libfmt-dev xdg-utils nodejs npm)
if (( want_package )); then
  # scdoc for the man pages, dpkg-dev for the package's dependencies, and
  # what the package check runs: setcap, the menu entry's and man's checks,
  # lintian, promtool (in prometheus) for /metrics, and the OUI files the
  # package recommends for MAC vendors.
  packages+=(scdoc dpkg-dev libcap2-bin desktop-file-utils man-db curl lintian prometheus ieee-data)
fi
if (( want_tests )); then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-tidy
             chromium fonts-noto-color-emoji nodejs npm curl iproute2 sudo libcap2-bin
             python3-networkx)
  # Flow peers the collector and exporter are tested against: an exporter
  # reading capture files, a collector with its reader, and a decoder.
  packages+=(softflowd nfdump tshark)
fi
# Wine comes with its recommended libraries: that is the set its tests here
# were run with.
windows_packages=()
if (( want_tests )); then
  windows_packages+=(g++-mingw-w64-x86-64-posix wine64 wine)
fi
if (( want_bench )); then
  packages+=(rapidjson-dev libtins-dev wrk valgrind python3 tcpdump)
fi

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
missing_windows=()
for p in "${windows_packages[@]+"${windows_packages[@]}"}"; do
  is_installed "$p" || missing_windows+=("$p")
done

# nodejs from another repository may already provide npm; do not fight it.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == npm || "$p" == nodejs ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

sudo_cmd=()
(( EUID == 0 )) || sudo_cmd=(sudo)
if (( ${#missing[@]} + ${#missing_windows[@]} )); then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if (( ${#missing_windows[@]} )); then
  echo "Installing: ${missing_windows[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing_windows[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$root/package-lock.json" ]]; then
  if (( want_tests )); then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  elif ! grep -qs '"version": "5.4.3"' "$root/node_modules/echarts/package.json"; then
    # Only the page's own packages; a tree the tests installed is left alone.
    (cd "$root" && npm ci --omit=dev --no-audit --no-fund --loglevel=error)
  fi
fi
