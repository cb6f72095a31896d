#!/usr/bin/env bash
# A real calibration against the driver simulator, start to finish.
#
#   ./scripts/demo.sh                  private X server with two side-by-side heads and an automated
#                                      user who clicks each target where it appears
#   ./scripts/demo.sh --display :N     the heads of display :N, and your own clicks (a rehearsal)
#   ./scripts/demo.sh --out DIR        where the screenshot goes (default: demo-output/)
#
# The simulator models one touchscreen per head (the first with swapped axes,
# the second with its x axis inverted), neither tied to a video screen yet.
# Nothing outside a temporary directory and the output folder is touched.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options --display --out -- "$@"

display=""
out="$ZALKO_TOP/demo-output"
while [ $# -gt 0 ]; do
    case "$1" in
        --display) display="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        *) echo "usage: $0 [--display :N] [--out DIR]" >&2; exit 2 ;;
    esac
done

ensure_packages
build_tree "$ZALKO_TOP/build" zalko zalkoLite kivser-sim kiv-autouser
bin="$ZALKO_TOP/build/bin"
mkdir -p "$out"

root="$(mktemp -d /tmp/zalko-demo-XXXXXX)"
clicker=""
trap '[ -z "$clicker" ] || kill "$clicker" 2>/dev/null; stop_private_processes; rm -rf "$root"' EXIT

if [ -z "$display" ]; then
    start_private_x "$root" 1824x768x24
    xrandr --setmonitor head0 1024/1024x768/768+0+0 screen >/dev/null
    xrandr --setmonitor head1 800/800x600/600+1024+0 none >/dev/null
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

# Each installed calibration with its accuracy, then the controller packets;
# from line FROM of the simulator's log on (default: all of it).
report_calibrations() {
    tail -n +"${1:-1}" "$root/sim.log" | awk '
        function field(name,   i, n, kv) {
            n = split($0, kv, " ")
            for (i = 1; i <= n; i++) if (index(kv[i], name "=") == 1) return substr(kv[i], length(name) + 2)
            return ""
        }
        /^IOCTL_ZR_CALDATA / && field("dir") == 1 {
            printf "touchscreen %s -> video screen %s, origin (%s,%s), axes %s\n", field("touchIndex"),
                field("screen"), field("xorigin"), field("yorigin"), field("swap") == 1 ? "swapped" : "straight"
            printf "    X = %s + raw %s * %s / %s\n", field("xoffset"), field("swap") == 1 ? "y" : "x",
                field("xscreen"), field("xraw")
            printf "    Y = %s + raw %s * %s / %s\n", field("yoffset"), field("swap") == 1 ? "x" : "y",
                field("yscreen"), field("yraw")
        }
        /^ACCURACY / {
            printf "    largest error over a grid of %s points: %s px\n", field("points"), field("maxError")
        }
        /^IOCTL_ZR_(SENDTUNEWIRE_COMMAND|TUNEWIRE_QUERY) / {
            name = $1; sub("IOCTL_ZR_", "", name)
            printf "    controller %s: %s %s\n", field("touchIndex"), name, field("packet")
        }
    '
}

echo "=== the devices before calibration"
start_simulator "$root" "$root/scenario.txt"
"$bin/zalkoLite" --viewdevices
stop_simulator

echo
echo "=== zalkoLite --nvram: one pass per video screen"
start_simulator "$root" "$root/scenario.txt" --display "$DISPLAY"
if [ -z "$display" ]; then
    touches=()
    for _ in $(seq $((3 * touchscreens))); do touches+=(touch); done
    "$bin/kiv-autouser" --display "$DISPLAY" --log "$root/sim.log" --scatter 3 --seed 7 \
        --target-screenshot "$out/target-screen.png" --target-screenshot-at 2 "${touches[@]}" >"$root/clicks.txt" &
    clicker=$!
else
    echo "Touch (click) each target where it appears; Escape is not available in the lite utility."
fi
"$bin/zalkoLite" --nvram
[ -z "$clicker" ] || wait "$clicker"
clicker=""
echo
echo "=== installed calibrations and controller packets"
report_calibrations

# The full utility on the same touchscreens, which keep what the lite one
# installed: the first head accepted at once; on the second a sloppy hand
# puts two touches together, the touches are rejected and the calibration
# in force comes back, the user redoes the screen and then accepts it.
echo
echo "=== zalko --nvram: accept on the first head; on the second, sloppy touches, Redo, then accept"
earlier=$(wc -l <"$root/sim.log")
if [ -z "$display" ]; then
    steps=(touch touch touch accept)
    [ "$touchscreens" -ge 2 ] && steps+=(touch near touch redo touch touch touch accept)
    "$bin/kiv-autouser" --display "$DISPLAY" --log "$root/sim.log" --skip "$earlier" \
        --screenshot "$out/accept-dialog.png" \
        "${steps[@]}" >"$root/answers.txt" &
    clicker=$!
else
    echo "Touch (click) each target, then Accept or Redo in each dialog; Escape abandons a screen."
fi
"$bin/zalko" --nvram
[ -z "$clicker" ] || wait "$clicker"
clicker=""
[ ! -s "$root/answers.txt" ] || sed 's/^/    user: /' "$root/answers.txt"
echo
echo "=== installed calibrations and controller packets; touchscreen 1's calibration in force is sent"
echo "    back twice, when the sloppy touches are rejected and on Redo"
report_calibrations $((earlier + 1))
stop_simulator

echo
echo "=== MonToCom.txt as written"
cat "$root/etc/opt/kiv-ser/MonToCom.txt"

echo
echo "=== the devices after the driver restarts with the new associations"
start_simulator "$root" "$root/scenario.txt"
"$bin/zalkoLite" --viewdevices
stop_simulator

if [ -z "$display" ]; then
    echo
    echo "=== screenshot of the target screen (target 2 and its prompt): $out/target-screen.png"
    echo "=== screenshot of the Accept Calibration dialog over its head: $out/accept-dialog.png"
fi
