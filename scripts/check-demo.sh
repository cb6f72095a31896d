#!/usr/bin/env bash
# Runs the demo and checks what it shows: at least two installed calibrations,
# each within a few pixels over its grid (the automated user scatters its
# clicks by up to 3 pixels), and a screenshot of the target screen.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d /tmp/zalko-demo-check-XXXXXX)"
trap 'rm -rf "$out"' EXIT

"$ZALKO_TOP/scripts/demo.sh" --out "$out" | tee "$out/demo.txt"

calibrations="$(grep -c '^touchscreen [0-9]* -> video screen' "$out/demo.txt" || true)"
[ "$calibrations" -ge 2 ] || { echo "check-demo: $calibrations calibrations shown, expected 2 or more" >&2; exit 1; }
awk '/largest error over a grid/ {
         n++; error = $(NF - 1)
         if (error == "none" || error + 0 > 8) { print "check-demo: calibration " n " is off by " error " px" > "/dev/stderr"; bad = 1 }
     }
     END { if (n < 2) { print "check-demo: accuracy shown for " n + 0 " calibrations" > "/dev/stderr"; bad = 1 }; exit bad }' \
    "$out/demo.txt"
head -c 8 "$out/target-screen.png" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" ||
    { echo "check-demo: no PNG screenshot of the target screen" >&2; exit 1; }
echo "check-demo: $calibrations calibrations, accuracy and screenshot as expected"
