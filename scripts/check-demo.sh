#!/usr/bin/env bash
# Checks what a run of ./scripts/demo.sh showed: at least two installed
# calibrations, each within a few pixels over its grid (the automated user
# scatters its clicks by up to 3 pixels), the full utility's Redo, and the
# screenshots of the target screen and of the Accept Calibration dialog.
#   ./scripts/demo.sh | tee demo.txt; ./scripts/check-demo.sh demo.txt [OUTPUT_DIR]
# OUTPUT_DIR is the demo's output folder (default: demo-output/).
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
shown="${1:?usage: $0 DEMO_OUTPUT_TEXT [OUTPUT_DIR]}"
out="${2:-$ZALKO_TOP/demo-output}"

fail() { echo "check-demo: $*" >&2; exit 1; }
isPng() { head -c 8 "$1" 2>/dev/null | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a"; }

calibrations="$(grep -c '^touchscreen [0-9]* -> video screen' "$shown" || true)"
[ "$calibrations" -ge 2 ] || fail "$calibrations calibrations shown, expected 2 or more"
awk '/largest error over a grid/ {
         n++; error = $(NF - 1)
         if (error == "none" || error + 0 > 8) { print "check-demo: calibration " n " is off by " error " px" > "/dev/stderr"; bad = 1 }
     }
     END { if (n < 2) { print "check-demo: accuracy shown for " n + 0 " calibrations" > "/dev/stderr"; bad = 1 }; exit bad }' \
    "$shown"
grep -q "Wrong Calibration dialog: Redo" "$shown" || fail "the full utility's Redo was not shown"
isPng "$out/target-screen.png" || fail "no PNG screenshot of the target screen"
isPng "$out/accept-dialog.png" || fail "no PNG screenshot of the Accept Calibration dialog"
echo "check-demo: $calibrations calibrations, accuracy and screenshots as expected"
