#!/usr/bin/env bash
# usage: bench/target_screen.sh [RUNS]
# The lite utility's target screen against a minimal Xlib program that maps one
# override-redirect window, pauses the same 1000 ms and draws one line:
# time from start to the first target on the screen (target: ratio 1.05 at
# most), CPU time and wakeups while waiting 10 s for a touch (target: none),
# and peak memory (target: ratio 1.3 at most). Needs a build in build/.
#   bench/target_screen.sh [RUNS]     (default 5; the idle wait is measured once)
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
runs="${1:-5}"
bin="$ZALKO_TOP/build/bin"

work="$(mktemp -d /tmp/zalko-target-bench-XXXXXX)"
trap 'stop_private_processes; rm -rf "$work"' EXIT
start_private_x "$work" 1024x768x24
mkdir -p "$work/etc/opt/kiv-ser"
printf 'Resolution_X=1024\nResolution_Y=768\n' >"$work/etc/opt/kiv-ser/config.txt"
# One touchscreen that is never touched: the pass waits in the driver.
echo "touchscreen video=0" >"$work/scenario.txt"

# probe IDLE PROGRAM [ARG...]: one measurement line.
probe() {
    local idle="$1"
    shift
    "$bin/first_target_probe" 128 96 "$idle" "$@"
}

field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/lite"
: >"$work/minimal"
for _ in $(seq "$runs"); do
    start_simulator "$work" "$work/scenario.txt"
    probe 0 "$bin/zalkoLite" --videoscreen=0 --caltargettimeout=0 | field first_target_ms >>"$work/lite"
    stop_simulator
    probe 0 "$bin/minimal_target" | field first_target_ms >>"$work/minimal"
done
lite="$(median <"$work/lite")"
minimal="$(median <"$work/minimal")"

start_simulator "$work" "$work/scenario.txt"
lite_idle="$(probe 10 "$bin/zalkoLite" --videoscreen=0 --caltargettimeout=0)"
stop_simulator
minimal_idle="$(probe 10 "$bin/minimal_target")"

echo "time to the first target (median of $runs): zalkoLite $lite ms, minimal Xlib program $minimal ms," \
    "ratio $(awk -v a="$lite" -v b="$minimal" 'BEGIN { printf "%.3f", a / b }') (target <= 1.05)"
echo "waiting 10 s for a touch: zalkoLite $(echo "$lite_idle" | field idle_cpu_ms) ms CPU," \
    "$(echo "$lite_idle" | field idle_wakeups) wakeups (target 0);" \
    "minimal program $(echo "$minimal_idle" | field idle_cpu_ms) ms, $(echo "$minimal_idle" | field idle_wakeups) wakeups"
lite_kb="$(echo "$lite_idle" | field peak_rss_kb)"
minimal_kb="$(echo "$minimal_idle" | field peak_rss_kb)"
echo "peak memory: zalkoLite $lite_kb kB, minimal program $minimal_kb kB," \
    "ratio $(awk -v a="$lite_kb" -v b="$minimal_kb" 'BEGIN { printf "%.2f", a / b }') (target <= 1.3)"
