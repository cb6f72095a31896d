#!/usr/bin/env bash
# usage: bench/viewdevices.sh [RUNS]
# Wall time and peak memory of `--viewdevices` for both utilities, with one
# touchscreen and with a full table of 32, against the driver simulator on a
# private X server. Needs a build in build/ and /usr/bin/time.
#   bench/viewdevices.sh [RUNS]     (default 50)
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
runs="${1:-50}"
bin="$ZALKO_TOP/build/bin"

work="$(mktemp -d /tmp/zalko-viewdevices-XXXXXX)"
trap 'stop_private_processes; rm -rf "$work"' EXIT
start_private_x "$work" 1024x768x24

# measure UTILITY SCENARIO: mean wall time and largest peak RSS over the runs.
measure() {
    local utility="$1" scenario="$2" root="$work/root-$1-$(basename "$2")"
    mkdir -p "$root/etc/opt/kiv-ser"
    printf 'Resolution_X=1024\nResolution_Y=768\n' >"$root/etc/opt/kiv-ser/config.txt"
    start_simulator "$root" "$scenario"
    local begin end
    begin=$EPOCHREALTIME
    for _ in $(seq "$runs"); do "$bin/$utility" --viewdevices >/dev/null; done
    end=$EPOCHREALTIME
    : >"$work/memory"
    for _ in $(seq 5); do
        /usr/bin/time -a -o "$work/memory" -f "%M" "$bin/$utility" --viewdevices >/dev/null
    done
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
    awk -v u="$utility" -v s="$(basename "$scenario" .txt)" -v b="$begin" -v e="$end" -v n="$runs" \
        '{ if ($1 > m) m = $1 } END { printf "%-10s %-11s wall %6.2f ms  peak RSS %d KiB\n", u, s, (e - b) * 1000 / n, m }' \
        "$work/memory"
}

printf 'touchscreen type=32\n' >"$work/one.txt"
for i in $(seq 0 31); do printf 'touchscreen port=ttyS%d type=32\n' "$i"; done >"$work/thirty-two.txt"

for utility in zalko zalkoLite; do
    measure "$utility" "$work/one.txt"
    measure "$utility" "$work/thirty-two.txt"
done
