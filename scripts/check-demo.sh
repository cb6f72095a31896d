#!/usr/bin/env bash
# usage: ./scripts/check-demo.sh DEMO_OUTPUT_TEXT [OUTPUT_DIR]
# Checks what a run of ./scripts/demo.sh showed: every installed calibration
# labelled, within a few pixels over its grid (the automated user scatters
# its clicks by up to 3 pixels), the full utility's rejection and Redo with
# their restores, the closing summary (the touchscreens each utility
# calibrated, the one pass restored), and each picture: a PNG that decodes,
# a few tens of kB at most, the dialog's title kept where it shows a dialog,
# and nothing left on the desktop after the last pass; zalkoVerify's
# verification before calibration (failing, far off) and after it (passing,
# within a few pixels), per touchscreen in the summary in pixels and
# millimetres, each screen's result touched to go on and kept as a picture;
# the history, with each calibration kept and each screen verified.
#   ./scripts/demo.sh | tee demo.txt; ./scripts/check-demo.sh demo.txt [OUTPUT_DIR]
# OUTPUT_DIR is the demo's output folder (default: demo-output/).
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
[ "$#" -ge 1 ] && [ "$#" -le 2 ] || refuse_usage "expected DEMO_OUTPUT_TEXT [OUTPUT_DIR]"
shown="$1"
out="${2:-$ZALKO_TOP/demo-output}"
MAX_PICTURE_BYTES=65536

fail() { echo "check-demo: $*" >&2; exit 1; }

# count_label LABEL: calibrations shown with LABEL.
count_label() { grep -c "^touchscreen [0-9]* -> video screen .*: $1\$" "$shown" || true; }

calibrations="$(grep -c '^touchscreen [0-9]* -> video screen' "$shown" || true)"
[ "$calibrations" -ge 2 ] || fail "$calibrations calibrations shown, expected 2 or more"
labelled=0
for expected in "installed, accepted:4" "restored after a rejection:1" "restored on Redo:1"; do
    label="${expected%:*}"
    n="$(count_label "$label")"
    [ "$n" = "${expected##*:}" ] || fail "$n calibrations labelled \"$label\", expected ${expected##*:}"
    labelled=$((labelled + n))
done
[ "$labelled" = "$calibrations" ] || fail "$((calibrations - labelled)) calibrations without a known label"
awk '/largest error over a grid/ {
         n++; error = $(NF - 1)
         if (error == "none" || error + 0 > 8) { print "check-demo: calibration " n " is off by " error " px" > "/dev/stderr"; bad = 1 }
     }
     END { if (n < 2) { print "check-demo: accuracy shown for " n + 0 " calibrations" > "/dev/stderr"; bad = 1 }; exit bad }' \
    "$shown"
grep -q "Wrong Calibration dialog: Redo" "$shown" || fail "the full utility's Redo was not shown"
[ "$(grep -c '^    user: touch [0-9]*: target' "$shown" || true)" -ge 12 ] || fail "the clicks of both passes were not shown"
grep -Eq "^=== summary: 2 of 2 touchscreens calibrated by zalkoLite, 2 of 2 by zalko, worst accuracy [0-9.]+ px$" "$shown" ||
    fail "no closing summary of two touchscreens calibrated by each utility with their worst accuracy"
# The rejected pass on the second head ended with the calibration in force
# sent back, and is the only one.
grep -qxF "    zalko: 1 pass(es) ended with the calibration in force before sent back (rejected touches, Redo or no choice in time)" "$shown" ||
    fail "the summary does not say that one pass was restored"
worst="$(sed -n 's/^=== summary: .*worst accuracy \([0-9.]*\) px$/\1/p' "$shown")"
awk -v worst="$worst" 'BEGIN { exit !(worst + 0 <= 8) }' || fail "the worst accuracy, $worst px, is off"
grep -qxF "    pictures in $(cd "$out" && pwd):" "$shown" || fail "the summary does not say where the pictures are"
[ "$(grep -c '^    user: cross [0-9]*: point [1-9] at' "$shown" || true)" -ge 36 ] ||
    fail "the touches on zalkoVerify's crosses, before and after calibration, were not shown"
[ "$(grep -c '^    user: result [0-9]*: zalkoVerify: video screen [01], result, touched at' "$shown" || true)" -eq 4 ] ||
    fail "the results of zalkoVerify, on both heads before and after calibration, were not touched to go on"
grep -qxF "zalkoVerify ended with status 1" "$shown" || fail "zalkoVerify did not fail the calibration out of the box"
grep -qxF "zalkoVerify ended with status 0" "$shown" || fail "zalkoVerify did not pass the calibrations made"
# Before calibration the factory's map puts touches hundreds of pixels off;
# after it, the hand's 3 pixels of scatter and the calibration's own error.
# The heads report their size: every figure has its millimetres, at about
# 96 dots an inch (0.26 mm a pixel).
awk '/^    touchscreen [0-9]+ on video screen [0-9]+, worst error zalkoVerify measured: / {
         n++
         if (!match($0, /measured: [0-9.]+ px \([0-9.]+ mm\) before calibration, [0-9.]+ px \([0-9.]+ mm\) after$/)) {
             print "check-demo: no pixels and millimetres in: " $0 > "/dev/stderr"; bad = 1; next
         }
         split(substr($0, RSTART + 10), f, /[ ()]+/)
         before = f[1]; beforeMm = f[3]; after = f[7]; afterMm = f[9]
         if (before + 0 < 50 || after + 0 > 8) {
             print "check-demo: verification of touchscreen " $2 ": " before " px before, " after " px after" > "/dev/stderr"; bad = 1
         }
         if (beforeMm < before * 0.2 || beforeMm > before * 0.33 || afterMm > after * 0.33) {
             print "check-demo: touchscreen " $2 ": " before " px are " beforeMm " mm, " after " px " afterMm " mm" > "/dev/stderr"; bad = 1
         }
     }
     END { if (n != 2) { print "check-demo: verification shown for " n + 0 " touchscreens, expected 2" > "/dev/stderr"; bad = 1 }; exit bad }' \
    "$shown"
# Two calibrations kept by each utility (the full one's Redo keeps none),
# and two screens verified before calibration and two after.
for kind in "calibrated video=[01] touchscreen=ttyS[01] by=zalkoLite:2" "calibrated video=[01] touchscreen=ttyS[01] by=zalko:2" \
    "verified video=[01] touchscreen=.* touches=9 worst=[0-9.]+ mean=[0-9.]+ worstmm=[0-9.]+ meanmm=[0-9.]+:4"; do
    n="$(grep -Ecx "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z ${kind%:*}" "$shown" || true)"
    [ "$n" = "${kind##*:}" ] || fail "$n history lines \"${kind%:*}\", expected ${kind##*:}"
done
grep -Eq "^  worst [0-9.]+ px, the first verification after calibration on [0-9]{4}-[0-9]{2}-[0-9]{2}$" "$shown" ||
    fail "the verification after calibration is not set against the history"

build_targets "$ZALKO_TOP/build" kiv-pnginfo >/dev/null || fail "kiv-pnginfo does not build"
# picture NAME TITLE COLOURS: NAME decodes, is small, keeps TITLE (empty: no
# dialog on it) and, when COLOURS is given, holds that many colours.
picture() {
    local file="$out/$1" info size
    [ -f "$file" ] || fail "no picture $1"
    size="$(stat -c %s "$file")"
    [ "$size" -le "$MAX_PICTURE_BYTES" ] || fail "$1 takes $size bytes: not compressed"
    info="$("$ZALKO_TOP/build/bin/kiv-pnginfo" "$file")" || fail "$1 does not decode"
    [ "${info##* title=}" = "$2" ] || fail "$1 keeps the title \"${info##* title=}\", expected \"$2\""
    if [ -n "${3:-}" ]; then
        case "$info" in *" colours=$3 "*) ;; *) fail "$1: $info; expected $3 colours" ;; esac
    fi
    echo "check-demo: ${info#"$out/"}, $size bytes"
}
picture target-screen.png ""
picture accept-dialog.png "Kivotec:     Accept Calibration"
picture wrong-calibration.png "Kivotec:     Wrong Calibration"
# One colour: no window of either utility is left on either head.
picture desktop.png "" 1
# The results: black, white and the marks' colour, one colour for all
# when every touch is within the tolerance after calibration.
for screen in 0 1; do
    picture "verify-before-$screen.png" "zalkoVerify: video screen $screen"
    picture "verify-after-$screen.png" "zalkoVerify: video screen $screen" 3
done
echo "check-demo: $calibrations calibrations labelled, accuracy, verification, summary and pictures as expected"
