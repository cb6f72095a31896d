#!/usr/bin/env bash
# Builds the project, starts a private X server with two side-by-side heads and
# the driver simulator with three touchscreens, and shows what both utilities
# find. Nothing outside a temporary directory is touched.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"

ensure_packages
build_tree "$ZALKO_TOP/build" -DZALKO_TESTS=OFF -DZALKO_BENCH=OFF
bin="$ZALKO_TOP/build/bin"

root="$(mktemp -d /tmp/zalko-demo-XXXXXX)"
xvfb_pid=""
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

# A private X server; it writes its display number on fd 3 once it is ready.
mkfifo "$root/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1824x768x24 >/dev/null 2>&1 3>"$root/display" &
xvfb_pid=$!
read -r display <"$root/display"
export DISPLAY=":$display"
xrandr --setmonitor head0 1024/1024x768/768+0+0 screen >/dev/null
xrandr --setmonitor head1 800/800x600/600+1024+0 none >/dev/null

# The lite utility compares this recorded resolution with the display's.
mkdir -p "$root/etc/opt/kiv-ser"
printf 'Resolution_X=1824\nResolution_Y=768\n' >"$root/etc/opt/kiv-ser/config.txt"

mkfifo "$root/sim-ready"
"$bin/kivser-sim" --root "$root" --scenario "$ZALKO_TOP/scripts/demo-scenario.txt" \
    --log "$root/sim.log" >"$root/sim-ready" &
sim_pid=$!
# Kept open, so that the simulator can still write to its standard output.
exec 4<"$root/sim-ready"
read -r -u 4 _
export KIVSER_ROOT="$root"

echo "=== zalko --viewdevices"
"$bin/zalko" --viewdevices
echo "=== zalkoLite --viewdevices"
"$bin/zalkoLite" --viewdevices
echo "=== requests the driver simulator received"
sed "s/ raw=.*//" "$root/sim.log"
