#!/usr/bin/env bash
# Builds the project, starts a private X server with two side-by-side heads and
# the driver simulator with three touchscreens, and shows what both utilities
# find. Nothing outside a temporary directory is touched.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"

ensure_packages
build_tree "$ZALKO_TOP/build" zalko zalkoLite kivser-sim
bin="$ZALKO_TOP/build/bin"

root="$(mktemp -d /tmp/zalko-demo-XXXXXX)"
trap 'stop_private_processes; rm -rf "$root"' EXIT

start_private_x "$root" 1824x768x24
xrandr --setmonitor head0 1024/1024x768/768+0+0 screen >/dev/null
xrandr --setmonitor head1 800/800x600/600+1024+0 none >/dev/null

# The lite utility compares this recorded resolution with the display's.
mkdir -p "$root/etc/opt/kiv-ser"
printf 'Resolution_X=1824\nResolution_Y=768\n' >"$root/etc/opt/kiv-ser/config.txt"

start_simulator "$root" "$ZALKO_TOP/scripts/demo-scenario.txt"

echo "=== zalko --viewdevices"
"$bin/zalko" --viewdevices
echo "=== zalkoLite --viewdevices"
"$bin/zalkoLite" --viewdevices
echo "=== requests the driver simulator received"
sed "s/ raw=.*//" "$root/sim.log"
