#!/usr/bin/env bash
# Builds the Debian package build/package/hostloom_<version>_<arch>.deb from
# a Release build that embeds the chart library. Install it with
#   sudo apt-get install ./build/package/hostloom_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install.sh" --package
cmake --preset package >/dev/null
cmake --build --preset package -j "${HOSTLOOM_JOBS:-$(nproc)}"
cmake --build --preset package --target package >/dev/null
ls "$root"/build/package/hostloom_*.deb
