#!/usr/bin/env bash
# usage: bench/dialog.sh [RUNS]
# The full utility's waits against xinput_calibrator (showing its targets
# under the same Xvfb) and a minimal Motif program that maps one message
# dialog: CPU time and wakeups while the accept dialog waits 20 s (target:
# below xinput_calibrator's CPU while it shows its targets), CPU and wakeups
# while a touch is waited for (target: no wakeups), peak memory during the
# dialog (target: within 1.2 x the minimal Motif program), and the time from
# the third touch to the dialog on the screen. Needs a build in build/.
#   bench/dialog.sh [RUNS]     (default 5 for the time to the dialog)
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
runs="${1:-5}"
bin="$ZALKO_TOP/build/bin"
idle=20

ZALKO_PACKAGES="$ZALKO_PACKAGES xinput-calibrator"
ensure_packages

work="$(mktemp -d /tmp/zalko-dialog-bench-XXXXXX)"
trap 'stop_private_processes; rm -rf "$work"' EXIT
start_private_x "$work" 1024x768x24
touches="touch x=500 y=600 index=0
touch x=3600 y=3500 index=0
touch x=3550 y=620 index=0"
printf 'touchscreen video=0 type=32\n%s\n' "$touches" >"$work/dialog.txt"
# Never touched: the pass waits in the driver without a limit.
echo "touchscreen video=0 type=32" >"$work/wait.txt"

field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# zalko_dialog IDLE: one probe of zalko's accept dialog on video screen 0.
zalko_dialog() {
    start_simulator "$work" "$work/dialog.txt"
    "$bin/dialog_probe" "Kivotec:     Accept Calibration" "$1" --after-touch "$work/sim.log" 3 \
        "$bin/zalko" --videoscreen=0
    stop_simulator
}

: >"$work/shown"
for _ in $(seq "$runs"); do zalko_dialog 0 | field shown_ms >>"$work/shown"; done
dialog="$(zalko_dialog "$idle")"
peer="$("$bin/dialog_probe" @override "$idle" /usr/bin/xinput_calibrator --fake --no-timeout)"
minimal="$("$bin/dialog_probe" "minimal dialog" "$idle" "$bin/minimal_dialog")"
start_simulator "$work" "$work/wait.txt"
touch_wait="$("$bin/first_target_probe" 128 96 10 "$bin/zalko" --videoscreen=0 --caltargettimeout=0)"
stop_simulator

echo "dialog waiting ${idle} s: zalko $(echo "$dialog" | field idle_cpu_ms) ms CPU," \
    "$(echo "$dialog" | field idle_wakeups) wakeups;" \
    "xinput_calibrator showing its targets $(echo "$peer" | field idle_cpu_ms) ms CPU," \
    "$(echo "$peer" | field idle_wakeups) wakeups (target: zalko's CPU below the peer's)"
echo "waiting 10 s for a touch: zalko $(echo "$touch_wait" | field idle_cpu_ms) ms CPU," \
    "$(echo "$touch_wait" | field idle_wakeups) wakeups (target 0)"
zalko_kb="$(echo "$dialog" | field peak_rss_kb)"
minimal_kb="$(echo "$minimal" | field peak_rss_kb)"
echo "peak memory during the dialog: zalko $zalko_kb kB, minimal Motif dialog $minimal_kb kB," \
    "ratio $(ratio "$zalko_kb" "$minimal_kb") (target <= 1.2)"
echo "third touch to the dialog on the screen (median of $runs): $(median <"$work/shown") ms"
