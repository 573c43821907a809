#!/usr/bin/env bash
# Installs what is missing, builds and starts Hostloom. Capturing needs root
# or the cap_net_raw and cap_net_admin capabilities on the binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install.sh"
"$root/scripts/build.sh"
exec "$root/build/release/src/app/hostloom"
