#!/usr/bin/env bash
# usage: ./scripts/demo.sh [--display :N] [--out DIR] [--driver-style STYLE]
# A real calibration against the driver simulator, start to finish.
#
#   ./scripts/demo.sh                  private X server with two side-by-side heads and an automated
#                                      user who clicks each target where it appears
#   ./scripts/demo.sh --display :N     the heads of display :N, and your own clicks (a rehearsal)
#   ./scripts/demo.sh --out DIR        where the pictures go (default: demo-output/)
#   ./scripts/demo.sh --driver-style STYLE  the simulator holds its pipes as such a driver does
#                                      (KEY=VALUE[,...], as kivser-sim --driver-style takes it)
#
# The simulator models one touchscreen per head (the first with swapped axes,
# the second with its x axis inverted), neither tied to a video screen yet.
# Before the calibrations and after them, zalkoVerify shows its crosses on
# each head and the automated user touches them through the simulator's
# finger pipe (in a rehearsal you right-click them): the touches land where
# the calibration in force puts them, far off out of the box, close after;
# each screen's result then shows until the user touches it. The heads
# report a physical size, so the errors come in millimetres too.
# Nothing outside a temporary directory and the output folder is touched.
# The automated user gives up, and the demo fails, when a step waits for more
# than a minute.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options --display= --out= --driver-style= -- "$@"

display=""
out="$ZALKO_TOP/demo-output"
sim_style=()
while [ $# -gt 0 ]; do
    case "$1" in
        --display) display="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --driver-style) sim_style=(--driver-style "$2"); shift 2 ;;
        *) refuse_usage "unexpected argument: $1" ;;
    esac
done
fail() { echo "demo: $*" >&2; exit 1; }

ensure_packages $ZALKO_BUILD_PACKAGES
# A build tree of its own first configured by the demo needs no GoogleTest.
first_time=()
[ -f "$ZALKO_TOP/build/CMakeCache.txt" ] || first_time=(-DZALKO_TESTS=OFF -DZALKO_BENCH=OFF)
configure_tree "$ZALKO_TOP/build" -DZALKO_DEMO=ON "${first_time[@]}"
build_targets "$ZALKO_TOP/build" zalko zalkoLite kivser-sim kiv-autouser
build_targets "$ZALKO_TOP/build" zalkoVerify
bin="$ZALKO_TOP/build/bin"
mkdir -p "$out"
# Named whole in the summary, wherever the demo was started from.
out="$(cd "$out" && pwd)"
rm -f "$out"/{target-screen,accept-dialog,wrong-calibration,desktop}.png
rm -f "$out"/verify-{before,after}*.png

root="$(mktemp -d /tmp/zalko-demo-XXXXXX)"
clicker=""
trap '[ -z "$clicker" ] || kill "$clicker" 2>/dev/null; stop_private_processes; rm -rf "$root"' EXIT

if [ -z "$display" ]; then
    start_private_x "$root" 1824x768x24
    # Each head with the physical size of a 96-dot-an-inch panel, so that
    # zalkoVerify gives its errors in millimetres too.
    xrandr --setmonitor head0 1024/271x768/203+0+0 screen >/dev/null
    xrandr --setmonitor head1 800/212x600/159+1024+0 none >/dev/null
else
    export DISPLAY="$display"
fi

# The lite utility compares the recorded resolution with the display's; the
# private root records the current one, so it has nothing to say about it.
mkdir -p "$root/etc/opt/kiv-ser"
size="$(xrandr | grep " connected " | head -n 1 | grep -o '[0-9]*x[0-9]*' | head -n 1)"
printf 'Resolution_X=%s\nResolution_Y=%s\n' "${size%x*}" "${size#*x}" >"$root/etc/opt/kiv-ser/config.txt"

# One modelled touchscreen on each of the first two heads: a TX-7 mounted
# with its axes swapped, a TX-9U with its x axis running right to left.
heads=()
while read -r geometry; do heads+=("$geometry"); done < <(
    xrandr --listactivemonitors | sed -n 's#.* \([0-9]*\)/[0-9]*x\([0-9]*\)/[0-9]*\(+[-0-9]*+[-0-9]*\).*#\1x\2\3#p' | head -n 2)
[ "${#heads[@]}" -ge 1 ] || { echo "no heads found on $DISPLAY" >&2; exit 1; }
{
    echo "associations from-file"
    echo "touchscreen port=ttyS0 video=999 type=32 area=${heads[0]} rawx=150,3950 rawy=200,3900 swapaxes=1"
    if [ "${#heads[@]}" -ge 2 ]; then
        echo "touchscreen port=ttyS1 video=999 type=48 area=${heads[1]} rawx=3900,100 rawy=250,3850"
    fi
} >"$root/scenario.txt"
touchscreens="${#heads[@]}"

# The value of NAME=VALUE in a line of the simulator's log, and what a
# calibration set does.
AWK_FIELD='
    function field(name,   i, n, kv) {
        n = split($0, kv, " ")
        for (i = 1; i <= n; i++) if (index(kv[i], name "=") == 1) return substr(kv[i], length(name) + 2)
        return ""
    }
    # A pass begins with its first-target touch wait (pass counts them).
    # take(T) takes in the calibration of an IOCTL_ZR_CALDATA set line for
    # touchscreen T: 1 when it is a restore, 0 when it is new. A restore is
    # the calibration in force sent again (touches rejected), the one in
    # force before the last install sent back, or any second set of a pass
    # (Redo, no choice in time): a pass installs at most one calibration.
    function take(t,   v, restore) {
        v = $0; sub(/^.*xorigin=/, "", v); sub(/ raw=.*$/, "", v)
        restore = (t in current && v == current[t]) || (t in kept && v == kept[t]) || (t in setIn && setIn[t] == pass)
        if (!restore) kept[t] = current[t]
        current[t] = v
        setIn[t] = pass
        return restore
    }'

# Each installed calibration from line FROM of the simulator's log on
# (default: all of it), labelled, with its accuracy and the controller
# packets. A calibration sent again while another is in force, or the one in
# force before the last install, is a restore: after a rejection when touches
# came just before it, otherwise on Redo. An install that no restore follows
# was accepted.
report_calibrations() {
    awk -v from="${1:-1}" "$AWK_FIELD"'
        function show(text) { if (NR >= from) lines[++count] = text }
        /^GETPOINTS / { last = "touches"; if (field("first") == 1) pass++ }
        /^IOCTL_ZR_CALDATA / && field("dir") == 1 {
            t = field("touchIndex")
            if (take(t)) {
                label = last == "touches" ? "restored after a rejection" : "restored on Redo"
                if (t in pending) { labels[pending[t]] = "installed, then redone"; delete pending[t] }
            } else {
                label = ""
            }
            last = "calibration"
            show(sprintf("touchscreen %s -> video screen %s, origin (%s,%s), axes %s: ", t, field("screen"),
                         field("xorigin"), field("yorigin"), field("swap") == 1 ? "swapped" : "straight"))
            if (NR < from) next
            labels[count] = label
            if (label == "") pending[t] = count
            show(sprintf("    X = %s + raw %s * %s / %s", field("xoffset"), field("swap") == 1 ? "y" : "x",
                         field("xscreen"), field("xraw")))
            show(sprintf("    Y = %s + raw %s * %s / %s", field("yoffset"), field("swap") == 1 ? "x" : "y",
                         field("yscreen"), field("yraw")))
        }
        /^ACCURACY / { show(sprintf("    largest error over a grid of %s points: %s px", field("points"), field("maxError"))) }
        /^IOCTL_ZR_(SENDTUNEWIRE_COMMAND|TUNEWIRE_QUERY) / {
            name = $1; sub("IOCTL_ZR_", "", name)
            show(sprintf("    controller %s: %s %s", field("touchIndex"), name, field("packet")))
        }
        END {
            for (i = 1; i <= count; i++) {
                if (i in labels) print lines[i] (labels[i] == "" ? "installed, accepted" : labels[i])
                else print lines[i]
            }
        }
    ' "$root/sim.log"
}

# "N RESTORED WORST" for the passes from line FROM of the simulator's log to
# line TO: the touchscreens whose last pass there ended with a new
# calibration in force (installed by the lite utility, accepted in the full
# one), the passes that ended with the calibration in force before them
# sent back, and the largest error over its grid of the worst calibration
# that the calibrated touchscreens end with.
summarize_calibrations() {
    awk -v from="$1" -v to="$2" "$AWK_FIELD"'
        NR > to { exit }
        /^GETPOINTS / && field("first") == 1 { pass++ }
        /^IOCTL_ZR_CALDATA / && field("dir") == 1 {
            t = field("touchIndex")
            restored = take(t)
            if (NR >= from) { ended[t] = restored ? "restored" : "new"; passEnded[pass] = ended[t] }
        }
        /^ACCURACY / { error[field("touchIndex")] = field("maxError") }
        END {
            worst = "none"
            for (t in ended) {
                if (ended[t] != "new") continue
                n++
                if (t in error && (worst == "none" || error[t] + 0 > worst + 0)) worst = error[t]
            }
            for (p in passEnded) if (passEnded[p] == "restored") r++
            print n + 0, r + 0, worst
        }
    ' "$root/sim.log"
}

# verify_touches WHEN: zalkoVerify on every video screen, its crosses touched
# through the simulator's finger pipe by the automated user (a rehearsal:
# by right-clicks, the mouse's finger button), each touch clicked where the
# calibration in force puts it, and each screen's result touched to go on.
# The report goes to $root/verify-WHEN.txt, the pictures of the results to
# the output folder; a screen that fails is no failure of the demo here.
verify_touches() {
    local when="$1" status=0 steps=()
    if [ -z "$display" ]; then
        for _ in $(seq "$touchscreens"); do steps+=(cross cross cross cross cross cross cross cross cross result); done
        "$bin/kiv-autouser" --display "$DISPLAY" --fingers "$root/fingers" --scatter 3 --seed 11 "${steps[@]}" \
            >"$root/crosses-$when.txt" &
        clicker=$!
    else
        echo "Right-click the centre of each cross: the right button is the finger, and the simulator clicks"
        echo "where the touchscreen's calibration puts the touch; Escape skips a video screen. Each screen's"
        echo "result then stays until a touch or a key."
    fi
    "$bin/zalkoVerify" --picture="$out/verify-$when.png" >"$root/verify-$when.txt" || status=$?
    show_user "$root/crosses-$when.txt"
    cat "$root/verify-$when.txt"
    echo "zalkoVerify ended with status $status"
}

# worst_errors WHEN: the worst error zalkoVerify found on each video screen,
# one "SCREEN PIXELS MILLIMETRES" line each ("-" for a length not known).
worst_errors() {
    awk '/^Video screen [0-9]+:/ { screen = $3; sub(":", "", screen) }
         /^  mean .*, worst .*: / {
             worst = $0; sub(/^.*, worst /, "", worst); sub(/: [a-z]+$/, "", worst)
             px = worst; sub(/ px.*$/, "", px)
             mm = "-"; if (worst ~ /mm\)$/) { mm = worst; sub(/^.*\(/, "", mm); sub(/ mm\)$/, "", mm) }
             print screen, px, mm
         }' "$root/verify-$1.txt"
}

# length PIXELS MILLIMETRES: "2.10 px (0.56 mm)", or "2.10 px" without millimetres.
length() {
    case "$1:$2" in
        none:*) echo "none" ;;
        *:-) echo "$1 px" ;;
        *) echo "$1 px ($2 mm)" ;;
    esac
}

# show_user FILE: what the automated user did, once it is done; fails when it
# gave up.
show_user() {
    local status=0
    [ -n "$clicker" ] || return 0
    wait "$clicker" || status=$?
    clicker=""
    sed 's/^/    user: /' "$1"
    [ "$status" -eq 0 ] || fail "the automated user gave up (status $status): the calibration run did not go as scripted"
}

echo "=== the devices before calibration"
start_simulator "$root" "$root/scenario.txt" "${sim_style[@]}"
"$bin/zalkoLite" --viewdevices
stop_simulator

echo
echo "=== zalkoLite --nvram: one pass per video screen, each calibration accepted at once"
start_simulator "$root" "$root/scenario.txt" --display "$DISPLAY" "${sim_style[@]}" --fingers "$root/fingers"
echo "=== zalkoVerify before calibration: touches through the calibration in force, the factory's"
verify_touches before
echo
if [ -z "$display" ]; then
    touches=()
    for _ in $(seq $((3 * touchscreens))); do touches+=(touch); done
    "$bin/kiv-autouser" --display "$DISPLAY" --log "$root/sim.log" --scatter 3 --seed 7 \
        --target-screenshot "$out/target-screen.png" --target-screenshot-at 2 "${touches[@]}" >"$root/clicks.txt" &
    clicker=$!
else
    echo "Touch (click) each target where it appears; Escape is not available in the lite utility."
fi
"$bin/zalkoLite" --nvram || fail "zalkoLite ended with status $?"
read -r lite_calibrated _ _ < <(summarize_calibrations 1 "$(wc -l <"$root/sim.log")")
show_user "$root/clicks.txt"
echo
echo "=== installed calibrations and controller packets"
report_calibrations

# The full utility on the same touchscreens, which keep what the lite one
# installed: the first head accepted at once; on the second a sloppy hand
# puts two touches together, the touches are rejected and the calibration
# in force comes back, the user redoes the screen and then accepts it.
echo
earlier=$(wc -l <"$root/sim.log")
if [ -z "$display" ]; then
    echo "=== zalko --nvram: accept on the first head; on the second, sloppy touches, Redo, then accept"
    steps=(touch touch touch accept)
    [ "$touchscreens" -ge 2 ] && steps+=(touch near touch redo touch touch touch accept)
    "$bin/kiv-autouser" --display "$DISPLAY" --log "$root/sim.log" --skip "$earlier" \
        --screenshot "$out/accept-dialog.png" --wrong-screenshot "$out/wrong-calibration.png" \
        "${steps[@]}" >"$root/answers.txt" &
    clicker=$!
else
    echo "=== zalko --nvram: one pass per video screen, each with its accept-or-redo dialog"
    echo "Touch (click) each target, then Accept or Redo in each dialog; Escape abandons a screen."
fi
"$bin/zalko" --nvram || fail "zalko ended with status $?"
show_user "$root/answers.txt"
[ -n "$display" ] || "$bin/kiv-autouser" --display "$DISPLAY" --desktop-screenshot "$out/desktop.png"
echo
echo "=== installed calibrations and controller packets"
report_calibrations $((earlier + 1))
read -r calibrated restored worst < <(summarize_calibrations $((earlier + 1)) "$(wc -l <"$root/sim.log")")
echo
echo "=== zalkoVerify after calibration: the same touches through the calibrations installed"
verify_touches after
stop_simulator

echo
echo "=== MonToCom.txt as written"
cat "$root/etc/opt/kiv-ser/MonToCom.txt"

echo
echo "=== the history of calibrations kept and screens verified"
cat "$root/var/opt/kiv-ser/history.txt"

echo
echo "=== the devices after the driver restarts with the new associations"
start_simulator "$root" "$root/scenario.txt" "${sim_style[@]}"
"$bin/zalkoLite" --viewdevices
stop_simulator

echo
echo "=== summary: $lite_calibrated of $touchscreens touchscreens calibrated by zalkoLite," \
    "$calibrated of $touchscreens by zalko, worst accuracy $worst px"
[ "$restored" -eq 0 ] ||
    echo "    zalko: $restored pass(es) ended with the calibration in force before sent back (rejected touches, Redo or no choice in time)"
# Touchscreen i lies on head i, video screen i.
join <(worst_errors before) <(worst_errors after) | while read -r screen before before_mm after after_mm; do
    echo "    touchscreen $screen on video screen $screen, worst error zalkoVerify measured:" \
        "$(length "$before" "$before_mm") before calibration, $(length "$after" "$after_mm") after"
done
if [ -z "$display" ]; then
    echo "    pictures in $out:"
    echo "    target-screen.png: the target screen (target 2 and its prompt)"
    echo "    accept-dialog.png: the Accept Calibration dialog over its head"
    echo "    wrong-calibration.png: the Wrong Calibration dialog over its head"
    echo "    desktop.png: both heads after the last pass"
    echo "    verify-before-N.png, verify-after-N.png: zalkoVerify's result on video screen N, each error magnified"
else
    echo "    no pictures in a rehearsal"
fi
