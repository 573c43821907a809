#!/usr/bin/env bash
# Checks the Debian package the way a user meets it, on this machine, as root:
# its control data and files; installing it with apt-get; running hostloom as
# a member of the group hostloom, without sudo, and seeing capture on lo
# through /graph; the command line, the man pages and the menu entry; removal.
#   scripts/package_check.sh [DEB]   default: build/package/hostloom_*.deb
# It installs and removes the package hostloom and makes and removes the user
# hostloom-check; both are removed first when an earlier run left them. The
# group hostloom stays after removal, as it does for users; the check removes
# it at the end only when it made it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(( EUID == 0 )) || { echo "package_check: run it as root: it installs the package" >&2; exit 1; }

deb=${1:-}
if [[ -z "$deb" ]]; then
  debs=("$root"/build/package/hostloom_*.deb)
  deb=${debs[-1]}
fi
[[ -f "$deb" ]] || { echo "package_check: no package at $deb (scripts/package.sh builds it)" >&2; exit 1; }
version=$(sed -n 's/^project(hostloom VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
user=hostloom-check
apt_options=(-y -qq -o DPkg::Lock::Timeout=120)
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

passed=0
ok() { echo "ok - $*"; passed=$((passed + 1)); }
fail() {
  echo "FAILED - $*" >&2
  echo "$passed passed, 1 failed"
  exit 1
}
expect() {  # expect DESCRIPTION COMMAND...: the command succeeds
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
group_exists() { getent group hostloom >/dev/null; }
installed() { dpkg-query -W -f='${Status}' hostloom 2>/dev/null | grep -q 'install ok installed'; }

pid=
work=
group_existed=0
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if id "$user" >/dev/null 2>&1; then userdel "$user" >/dev/null 2>&1 || true; fi
  if installed; then apt-get purge "${apt_options[@]}" hostloom >/dev/null 2>&1 || true; fi
  if (( !group_existed )) && getent group hostloom >/dev/null; then groupdel hostloom || true; fi
  if [[ -n "$work" ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# What an earlier run may have left.
if id "$user" >/dev/null 2>&1; then userdel "$user"; fi
if installed; then apt-get purge "${apt_options[@]}" hostloom >/dev/null; fi
getent group hostloom >/dev/null && group_existed=1
# Not under /tmp: the run below gets a /tmp of its own, and must still see
# the user's home and the stubs here.
work=$(mktemp -d /var/tmp/hostloom-package-check.XXXXXX)
chmod 0755 "$work"  # apt's download user reads the package from here
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"

# ---- the package file ---------------------------------------------------------
echo "# $(basename "$deb")"
dpkg-deb --info "$deb" >"$work/info"
dpkg-deb --contents "$deb" >"$work/contents"
field() { dpkg-deb --field "$deb" "$1"; }
expect "the package is hostloom $version" test "$(field Package) $(field Version)" = "hostloom $version"
depends=$(field Depends)
for wanted in 'libpcap0\.8' 'libfmt[0-9]+' 'libc6' 'libstdc\+\+6' 'adduser' 'libcap2-bin'; do
  expect "it depends on ${wanted//\\/}" grep -Eq "(^|, )$wanted( |,|$)" <<<"$depends"
done
expect "it recommends xdg-utils" grep -q 'xdg-utils' <<<"$(field Recommends)"
expect "it has a postinst" grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\* +postinst ' "$work/info"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst >"$work/postinst"
expect "the postinst sets the capabilities" grep -q 'setcap cap_net_raw,cap_net_admin=eip' "$work/postinst"
for file in usr/bin/hostloom usr/bin/hostloom-replay \
            usr/share/man/man1/hostloom.1.gz usr/share/man/man1/hostloom-replay.1.gz \
            usr/share/doc/hostloom/README.md usr/share/doc/hostloom/copyright \
            usr/share/doc/hostloom/echarts/LICENSE usr/share/doc/hostloom/echarts/NOTICE \
            usr/share/doc/hostloom/echarts/LICENSE-d3 usr/share/doc/hostloom/echarts/LICENSE-zrender \
            usr/share/doc/hostloom/echarts/LICENSE-tslib usr/share/applications/hostloom.desktop \
            usr/share/icons/hicolor/scalable/apps/hostloom.svg usr/share/doc/hostloom/NOTICE \
            usr/share/doc/hostloom/changelog.gz lib/systemd/system/hostloom.service \
            usr/share/hostloom/hostloom-menu usr/share/doc/hostloom/join-the-group.html; do
  expect "it holds /$file" grep -Eq " \./$file$" "$work/contents"
done
expect "it recommends ieee-data, for MAC vendors" grep -q 'ieee-data' <<<"$(field Recommends)"
expect "its maintainer has an address" \
  test "$(field Maintainer)" = "Hostloom maintainers <maintainers@hostloom.invalid>"

# Debian's own checker, at its most pedantic: no error and no warning. What
# it still reports as information: the chart library's licence file kept
# beside its NOTICE, spellings inside the embedded chart library, and a
# systemd unit without an init.d script (systemd is the only init served).
lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
sed 's/^/  lintian: /' "$work/lintian"
expect "lintian finds no error and no warning" test "$(grep -Ec '^[EW]: ' "$work/lintian")" = 0
expect "... nor anything about hardening" test "$(grep -c 'hardening' "$work/lintian")" = 0

# The hardening Debian builds with, read off the binaries themselves.
mkdir "$work/unpacked"
dpkg-deb --extract "$deb" "$work/unpacked"
for program in hostloom hostloom-replay; do
  binary="$work/unpacked/usr/bin/$program"
  readelf --wide --dynamic "$binary" >"$work/$program.dynamic"
  readelf --wide --program-headers "$binary" >"$work/$program.segments"
  readelf --wide --dyn-syms "$binary" >"$work/$program.symbols"
  readelf --wide --section-headers "$binary" >"$work/$program.sections"
  expect "$program is position-independent (PIE)" grep -q 'FLAGS_1.*PIE' "$work/$program.dynamic"
  expect "$program binds every symbol at start (-z now)" grep -q 'BIND_NOW' "$work/$program.dynamic"
  expect "$program has a read-only relocation segment (-z relro)" \
    grep -q 'GNU_RELRO' "$work/$program.segments"
  expect "$program has the stack protector" grep -q '__stack_chk_fail' "$work/$program.symbols"
  expect "$program calls fortified libc functions" grep -Eq ' __[a-z_]+_chk(@|$)' "$work/$program.symbols"
  expect "$program has no .comment or .note section" \
    test "$(grep -Ec ' \.(comment|note) ' "$work/$program.sections")" = 0
done

# The changelog, in Debian's form, for this version.
gzip -dc "$work/unpacked/usr/share/doc/hostloom/changelog.gz" >"$work/changelog"
expect "the changelog is Debian's form, for $version" \
  test "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version"

# ---- installed with apt-get ---------------------------------------------------
apt-get install "${apt_options[@]}" "$deb" >"$work/apt-install" 2>&1 || { cat "$work/apt-install"; fail "apt-get install"; }
ok "apt-get installs it"
expect "the postinst says how to join the group" grep -q 'sudo adduser "$USER" hostloom' "$work/apt-install"
expect "the group hostloom exists" group_exists
expect "/usr/bin/hostloom is root:hostloom, mode 0750" \
  test "$(stat -c '%U:%G %a' /usr/bin/hostloom)" = "root:hostloom 750"
expect "/usr/bin/hostloom carries cap_net_raw,cap_net_admin=eip" \
  grep -q 'cap_net_admin,cap_net_raw=eip' <<<"$(getcap /usr/bin/hostloom)"
expect "the menu entry is valid" desktop-file-validate /usr/share/applications/hostloom.desktop
expect "the menu entry needs no terminal" grep -qx 'Terminal=false' /usr/share/applications/hostloom.desktop
expect "the menu entry starts hostloom --reuse" \
  grep -Eqx ' *exec /usr/bin/hostloom --reuse' \
  "/usr/share/hostloom/$(sed -n 's|^Exec=/usr/share/hostloom/||p' /usr/share/applications/hostloom.desktop)"

# The service: a unit systemd accepts, installed and left disabled.
unit=/lib/systemd/system/hostloom.service
systemd-analyze verify "$unit" >"$work/unit-verify" 2>&1 || { cat "$work/unit-verify"; fail "systemd-analyze verify $unit"; }
expect "systemd-analyze verify accepts hostloom.service" test ! -s "$work/unit-verify"
expect "... which is not enabled" test ! -e /etc/systemd/system/multi-user.target.wants/hostloom.service
for setting in 'DynamicUser=yes' 'SupplementaryGroups=hostloom' \
    'AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN' 'CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN' \
    'NoNewPrivileges=yes' 'ProtectSystem=strict' 'PrivateTmp=yes' 'LogsDirectory=hostloom'; do
  expect "the unit says $setting" grep -qx "$setting" "$unit"
done
service_port=$(sed -n 's/^ExecStart=.* --port \([0-9]*\) .*/\1/p' "$unit")
if [[ -d /run/systemd/system ]]; then
  systemctl start hostloom.service
  for _ in $(seq 100); do
    curl -s --max-time 2 "http://127.0.0.1:$service_port/metrics" >"$work/service-metrics" && break
    sleep 0.1
  done
  expect "the service serves /metrics on port $service_port" grep -q '^hostloom_frames_read_total ' "$work/service-metrics"
  expect "... and logs in /var/log/hostloom" grep -q -- '--- Server starting on' /var/log/hostloom/hostloom-log.txt
  systemctl stop hostloom.service
  expect "it stops with the line \"--- Shutting down ---\"" \
    test "$(tail -n 1 /var/log/hostloom/hostloom-log.txt | cut -c 21-)" = "--- Shutting down ---"
else
  echo "skipped: running hostloom.service (systemd does not run on this machine)"
fi

# ---- a user of the group, without sudo -------------------------------------------
mkdir -m 0700 "$work/home"
useradd --no-create-home --home-dir "$work/home" --shell /bin/sh --user-group "$user"
chown "$user:" "$work/home"
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"  # no desktop here to open a page on
chmod 0755 "$work/bin/xdg-open"
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" "$@"
}
set +e
as_user /usr/bin/hostloom --version >"$work/out" 2>"$work/err"
status=$?
set -e
expect "outside the group, hostloom does not start (status $status)" test "$status" -ne 0 -a ! -s "$work/out"
usermod --append --groups hostloom "$user"

run() {  # run NAME ARGS...: as the user; status, stdout and stderr into $work/NAME.*
  local name=$1
  shift
  set +e
  as_user "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
  set -e
}
run version /usr/bin/hostloom --version
expect "--version prints \"hostloom $version\", the package's version" \
  test "$(cat "$work/version.status"):$(cat "$work/version.out")" = "0:hostloom $version"
run help /usr/bin/hostloom --help
expect "--help prints the options and exits 0" \
  test "$(cat "$work/help.status")" = 0 -a ! -s "$work/help.err"
expect "--help names --max-edges" grep -q -- '--max-edges' "$work/help.out"
run unknown /usr/bin/hostloom --no-such-option
expect "an unknown argument gets status 2" test "$(cat "$work/unknown.status")" = 2
expect "... nothing on standard output" test ! -s "$work/unknown.out"
expect "... and a short usage on standard error" grep -q 'usage' "$work/unknown.err"

# A /tmp of its own, with another user's file planted where the log once
# went; TMPDIR names a folder that does not exist, which the
# secure-execution mode ignores, so the log goes to the user's own state
# directory.
mkdir -m 1777 "$work/tmp"
echo planted >"$work/tmp/hostloom-log.txt"
chown nobody: "$work/tmp/hostloom-log.txt"
unshare --mount --propagation private sh -c \
  'mount --bind "$1" /tmp && shift && exec "$@"' sh "$work/tmp" \
  setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" TMPDIR=/nonexistent /usr/bin/hostloom \
  >"$work/run.out" 2>"$work/run.err" &
pid=$!
log="$work/home/.local/state/hostloom/hostloom-log.txt"
url=
for _ in $(seq 150); do
  url=$(sed -n 's/.*--- Server starting on \(http:[^ ]*\) ---.*/\1/p' "$log" 2>/dev/null | tail -n 1 || true)
  [[ -n "$url" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$url" ]] || { cat "$log" "$work/run.err" 2>/dev/null; fail "hostloom started as $user"; }
ok "hostloom runs as $user at $url"
expect "it runs as $user" test "$(stat -c %U "/proc/$pid")" = "$user"
expect "its log is in its own state directory whatever TMPDIR says" \
  grep -q -- "--- Log file path: $log ---" "$log"
expect "a file planted in /tmp stops nothing" \
  test "$(cat "$work/tmp/hostloom-log.txt")" = planted
expect "it writes nothing to the terminal" test ! -s "$work/run.out" -a ! -s "$work/run.err"
answer=$(curl -s --max-time 10 -X POST --data '{"interface":"lo"}' "$url/set-interface")
expect "it captures on lo (\"${answer%$'\n'}\")" test "$answer" = "Interface set"
port=$((40000 + RANDOM % 20000))
seen=0
for _ in $(seq 50); do
  # Datagrams to a port nobody listens on: lo carries them all the same.
  echo probe >"/dev/udp/127.0.0.1/$port" 2>/dev/null || true
  if curl -s --max-time 5 "$url/graph" | grep -q "\"dstPort\":$port,"; then
    seen=1
    break
  fi
  sleep 0.2
done
expect "/graph shows the UDP traffic to 127.0.0.1:$port on lo" test "$seen" = 1
curl -s --max-time 10 "$url/metrics" >"$work/metrics"
expect "/metrics counts the frames read" grep -Eq '^hostloom_frames_read_total [1-9]' "$work/metrics"
promtool check metrics <"$work/metrics" >"$work/promtool" 2>&1 || { cat "$work/promtool"; fail "promtool check metrics"; }
expect "promtool check metrics finds nothing to say of /metrics" test ! -s "$work/promtool"
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
pid=
expect "SIGTERM ends it with status 0" test "$status" = 0
expect "... after the line \"--- Shutting down ---\"" test "$(tail -n 1 "$log" | cut -c 21-)" = "--- Shutting down ---"

replay_capture="${HOSTLOOM_CAPTURES:-$root/../shared/captures}/LINKTYPE_RAW_ipv4.pcap"
if [[ -f "$replay_capture" ]]; then
  cp "$replay_capture" "$work/home/capture.pcap"
  chown "$user:" "$work/home/capture.pcap"
  run replay /usr/bin/hostloom-replay "$work/home/capture.pcap"
  expect "hostloom-replay folds a capture file" \
    test "$(cat "$work/replay.status")" = 0 -a "$(grep -c '^edges: [1-9]' "$work/replay.out")" = 1
else
  echo "skipped: hostloom-replay over a capture file ($replay_capture is missing)"
fi

# ---- the man pages ------------------------------------------------------------
for page in hostloom hostloom-replay; do
  expect "man finds $page(1)" test "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz"
  MANWIDTH=100 man --warnings "$page" >"$work/$page.man" 2>"$work/$page.man-warnings"
  expect "$page(1) renders without warnings" test ! -s "$work/$page.man-warnings"
done
for option in $(grep -Eo -- '--[a-z][a-z-]*' "$work/help.out" | sort -u); do
  expect "hostloom(1) describes $option" grep -q -- "$option" "$work/hostloom.man"
done
for section in 'LOG FILE' 'PRIVILEGES' 'FILES' 'EXIT STATUS' 'EXAMPLES' 'THE PAGE AND ITS ROUTES'; do
  expect "hostloom(1) has the section $section" grep -q "^$section" "$work/hostloom.man"
done

# ---- removal --------------------------------------------------------------------
apt-get remove "${apt_options[@]}" hostloom >"$work/apt-remove" 2>&1 || { cat "$work/apt-remove"; fail "apt-get remove"; }
ok "apt-get removes it"
expect "/usr/bin/hostloom is gone" test ! -e /usr/bin/hostloom
expect "/usr/bin/hostloom-replay is gone" test ! -e /usr/bin/hostloom-replay
expect "the man page is gone" test ! -e /usr/share/man/man1/hostloom.1.gz
expect "the group hostloom stays" group_exists
expect "the log file stays" test -s "$log"

echo "$passed passed, 0 failed"
