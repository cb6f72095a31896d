#!/usr/bin/env bash
# usage: scripts/campaign.sh [--seed N] [--runs N | --seconds S] [--keep] [--programs DIR] [--jobs N]
# A campaign of random faults: each run draws from its seed a utility and
# mode, an automated user, a driver, an interference and the site's files
# (the tables below), plays them on a private Xvfb and KIVSER_ROOT against
# the driver simulator, and checks six rules that must hold whatever was
# drawn. For each broken rule it prints the seed and a line that replays
# exactly that run.
#
#   --seed N        the first run's seed (default: one drawn and printed);
#                   the runs take the seeds N, N+1, N+2, ...
#   --runs N        that many runs (default 10)
#   --seconds S     runs until S seconds have passed, then a summary
#   --keep          keeps each run's directory (logs, outputs, site files)
#   --programs DIR  zalko, zalkoLite and zalkoVerify from DIR, such as another
#                   build's bin/ (default: $ZALKO_CAMPAIGN_PROGRAMS when set,
#                   else build/bin); the simulator, the automated user and the
#                   campaign's tools always come from this tree's build/
#   --jobs N        runs at a time (default 1), each with its own X server
#
# The rules, after each run:
#   1 the run ended, within the bound its cause allows: a stop or the X
#     server gone 5 s, a second Ctrl+C at once, the driver gone 2 s, a touch
#     wait its timeout (each plus a margin for a loaded machine); after a
#     stop it began no new touch wait
#   2 it ended by the status or the signal its first cause gives
#   3 MonToCom.txt and config.txt are whole (old or new, never empty or
#     mixed), and after the next normal run no temporary copy is left
#   4 what the driver holds agrees with what the run said: the closing line's
#     "calibration in force", no calibration left installed that the user did
#     not accept, none from the lite utility below the spread rule
#   5 no request after the run's end, one cancel per touch wait, every touch
#     wait answered or cancelled, and no run (the next one too) takes an
#     answer meant for another request
#   6 no process of the run is left (the simulator aside)
# Exits 1 when a rule broke.
set -uo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options --seed= --runs= --seconds= --programs= --jobs= --keep -- "$@"

seed=""
runs=""
seconds=""
keep=0
jobs=1
programs="${ZALKO_CAMPAIGN_PROGRAMS:-$ZALKO_TOP/build/bin}"
while [ $# -gt 0 ]; do
    case "$1" in
        --seed) seed="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --programs) programs="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) refuse_usage "unexpected argument: $1" ;;
    esac
done
for n in "$seed" "$runs" "$seconds" "$jobs"; do
    [[ -z "$n" || "$n" =~ ^[0-9]{1,9}$ ]] || refuse_usage "not a number: $n"
done
[ -z "$runs" ] || [ -z "$seconds" ] || refuse_usage "--runs and --seconds exclude each other"
[ "$jobs" -ge 1 ] || refuse_usage "--jobs needs at least 1"
[ -n "$runs$seconds" ] || runs=10
[ -n "$seed" ] || seed=$(( (RANDOM << 15 | RANDOM) % 1000000 ))
programs="$(cd "$programs" 2>/dev/null && pwd)" || refuse_usage "no such directory: $programs"

# ---------------------------------------------------------------- the draws
# Each table row is one draw; fields are separated by '|', '-' is none.

# name | program | options | heads | kind
UTILITIES=(
    "lite|zalkoLite|-|1|calibrate"
    "lite-nvram|zalkoLite|--nvram|1|calibrate"
    "lite-2heads|zalkoLite|-|2|calibrate"
    "lite-nvram-2heads|zalkoLite|--nvram|2|calibrate"
    "full|zalko|-|1|calibrate"
    "full-nvram|zalko|--nvram|1|calibrate"
    "full-2heads|zalko|-|2|calibrate"
    "full-nvram-2heads|zalko|--nvram|2|calibrate"
    "lite-listing|zalkoLite|--viewdevices|1|listing"
    "full-listing|zalko|--viewdevices|2|listing"
    "verify|zalkoVerify|-|1|verify"
)
# name | steps of zalko per head | steps of zalkoLite per head | touches from
# the driver's queue (one bounced) instead of the pointer
USERS=(
    "touches|touch touch touch accept|touch touch touch|0"
    "redo|touch touch touch redo touch touch touch accept|touch touch touch|0"
    "escape|touch escape|-|0"
    "sloppy|touch near touch accept|touch near touch|0"
    "no-choice|touch touch touch|-|0"
    "bounce|accept|-|1"
)
# name | simulator style | scenario lines (';') | start: now or late |
# trigger | runner's steps (ACTION@MS, ',')
DRIVERS=(
    "held|-|-|now|-|-"
    "reopen-at-eof|command=reopen-at-eof,gap=50|-|now|-|-"
    "reopen-each|command=reopen-each,response=per-answer|-|now|-|-"
    "answer-pipe-first|response=before-command|-|now|-|-"
    "locking|command=reopen-at-eof,lock=1|-|now|-|-"
    "late-start|startdelay=800|-|now|-|-"
    "answers-in-pieces|split=32,splitpause=300|-|now|-|-"
    "pieces-relayed-slowly|command=reopen-each,split=40,splitpause=900|-|now|-|-"
    "pipes-made-after-directory|makedelay=1000|-|now|-|-"
    "slow-touch-answer|-|fault pause command=GETPOINTS nth=2|now|GETPOINTS#2+1500|sim:cont@0"
    "stalled-touch-wait|-|fault pause command=GETPOINTS nth=1|now|GETPOINTS#1+3500|sim:cont@0"
    "slow-calibration|-|fault pause command=IOCTL_ZR_CALDATA nth=1|now|IOCTL_ZR_CALDATA#1+2500|sim:cont@0"
    "slow-packet|-|fault pause command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=1|now|IOCTL_ZR_SENDTUNEWIRE_COMMAND#1+1500|sim:cont@0"
    "stalled-calibration|-|fault pause command=IOCTL_ZR_CALDATA nth=1|now|IOCTL_ZR_CALDATA#1+7000|sim:cont@0"
    "stalled-second-screen|-|fault pause command=GETPOINTS nth=4|now|GETPOINTS#4+7000|sim:cont@0"
    "vanish-after-calibration|-|fault vanish command=IOCTL_ZR_CALDATA nth=1|now|-|-"
    "exit-in-touch-wait|-|fault exit command=GETPOINTS nth=2 pipes=keep|now|-|-"
    "exit-in-calibration|-|fault exit command=IOCTL_ZR_CALDATA nth=1 pipes=remove|now|-|-"
    "restart-new-pipes|-|restart command=IOCTL_ZR_CALDATA nth=1 pipes=new delay=300|now|-|-"
    "restart-same-pipes|-|restart command=GETPOINTS nth=1 pipes=same delay=200|now|-|-"
    "restart-in-touch-wait|-|restart command=GETPOINTS nth=2 pipes=same delay=500 when=read|now|-|-"
    "crash-restart-in-touch-wait|-|-|now|GETPOINTS#2+100|sim:kill@0,sim:start@500"
    "restart-in-dialog|-|restart command=IOCTL_ZR_CALDATA nth=2 pipes=later delay=1000|now|-|-"
    "pipes-made-late|-|-|late|start+0|sim:start@1000"
    "lost-touch-wait|-|fault noanswer command=GETPOINTS nth=1|now|-|-"
)
# name | slowed: fsync, write, xrandr | moment (- : drawn) | steps
INTERFERENCES=(
    "none|-|-|-"
    "sigint|-|-|run:INT@0"
    "sigterm|-|-|run:TERM@0"
    "sighup|-|-|run:HUP@0"
    "sigterm-to-group|-|-|group:TERM@0"
    "sigint-to-group|-|-|group:INT@0"
    "sigterm-to-a-thread|-|-|thread:TERM@0"
    "sighup-to-a-thread|-|-|thread:HUP@0"
    "second-sigint|-|-|run:INT@0,run:INT@400"
    "x-server-killed|-|-|x:kill@0"
    "x-killed-then-sigint|-|-|x:kill@0,run:INT@300"
    "crash-then-sigterm|-|-|sim:kill@0,run:TERM@200"
    "sigterm-then-crash|-|-|run:TERM@0,sim:kill@300"
    "second-listing|-|-|second:listing@0"
    "second-calibration|-|-|second:lite@0"
    "slow-fsync-second-sigint|fsync|copy+0|run:INT@0,run:INT@300"
    "slow-fsync-sigkill|fsync|copy+200|run:KILL@0"
    "slow-write-second-calibration|write|copy+0|second:lite@0"
    "slow-write-second-calibration-killed|write|copy+0|second:lite@0,second:KILL@400"
    "sigkill|-|-|run:KILL@0"
    "slow-xrandr-sigterm|xrandr|start+300|run:TERM@0"
)
# When an interference begins: start+MS from the run's start, NAME#N+MS
# once the driver has logged the Nth request NAME, copy+MS once a temporary
# copy stands beside the site's files (only a slowed disk keeps it there
# long enough to be seen).
MOMENTS=(
    "start+0" "start+700" "IOCTL_ZR_ENUMTOUCHSCREENS#1+0" "GETPOINTS#1+0" "GETPOINTS#1+300" "GETPOINTS#2+0"
    "GETPOINTS#2+500" "GETPOINTS#3+0" "GETPOINTS#4+0" "GETPOINTS#4+300" "GETPOINTS#5+0" "IOCTL_ZR_CALDATA#1+0"
    "IOCTL_ZR_CALDATA#1+100" "IOCTL_ZR_CALDATA#2+0" "IOCTL_ZR_CALDATA#2+200" "IOCTL_ZR_SENDTUNEWIRE_COMMAND#2+0"
)
# name | config.txt: the display's resolution or another | MonToCom.txt: none or an old one
SITES=(
    "fresh|same|none"
    "resolution-changed|other|none"
    "associated|same|old"
    "resolution-changed-associated|other|old"
)
KINDS=(utility user driver interference moment site)

# ------------------------------------------------------------ the constants
TIMEOUT=4            # each target's (and cross's) touch timeout, seconds
MARGIN=2000          # added to every bound, ms: a loaded 2-core machine
QUICK=1500           # the bound of a second Ctrl+C, ms
STOP_BOUND=5000
GONE_BOUND=2000
SLOW_MS=1500         # a slowed fsync or write, and xrandr
# A stop this close to a run's end may meet its exit, ms: the near end of a
# pass, and a driver's end.
NEAR_END=50
# The same once the run's work was done before the stop was sent: the
# runner's own clock, which times the stop and the end, errs by this much
# on a loaded machine.
NEAR_END_DONE=250
# A second run alongside calibrates with this target timeout, s; its bound
# is its start-up and the touch waits of two heads, each with the margin.
SECOND_TIMEOUT=2
SECOND_BOUND=$(( 8000 + 2 * 3 * (SECOND_TIMEOUT * 1000 + MARGIN) ))
SPREAD=200           # the smallest raw span the full utility's spread test passes
# zalkoVerify's touches on each screen: its nine crosses, then its result.
VERIFY_SCREEN_STEPS="cross cross cross cross cross cross cross cross cross result"
bin="$ZALKO_TOP/build/bin"
real_xrandr="$(command -v xrandr || echo /usr/bin/xrandr)"

# ------------------------------------------------------------ small helpers
now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }
field() { local IFS='|'; read -r -a F <<<"$1"; }
# nap SECONDS: bash's own timed read is no pause here: a trap that ends the
# shell during one crashes it.
nap() { sleep "$1"; }
event() { echo "$(( $(now_ms) - t0 )) $*" >>"$dir/events"; }
alive() { kill -0 "$1" 2>/dev/null; }
# A process's start time, which tells it from a later one that took its id.
started_at() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    set -- ${stat##*) }
    echo "${20}"
}
track() { echo "$1 $(started_at "$1")" >>"$dir/pids"; }
# send SIGNAL PID: to a process the run started, and only while it is the
# same one.
send() {
    local start
    start="$(awk -v p="$2" '$1 == p { s = $2 } END { print s }' "$dir/pids")"
    [ -n "$start" ] && [ "$(started_at "$2")" = "$start" ] && kill -s "$1" "$2"
}
# A process of the run in DIR: started with its KIVSER_ROOT.
ours() { tr '\0' '\n' <"/proc/$2/environ" 2>/dev/null | grep -qxF "KIVSER_ROOT=$1/root"; }
touch_waits() { cat "$dir"/sim-*.log 2>/dev/null | grep -c '^GETPOINTS ' || true; }
requests() { cat "$dir"/sim-*.log 2>/dev/null | grep -c -E '^[A-Z_]+ len=' || true; }
fingers() { cat "$dir"/sim-*.log 2>/dev/null | grep -c '^FINGER ' || true; }
extra_files() {
    local f
    for f in "$dir/root/etc/opt/kiv-ser"/* "$dir/root/etc/opt/kiv-ser"/.[!.]*; do
        [ -e "$f" ] || continue
        case "${f##*/}" in MonToCom.txt|config.txt) ;; *) echo "${f##*/}" ;; esac
    done
}
# The processes of the session SID that the run in DIR started, zombies
# aside: "PID NAME" each.
session_members() {
    local stat rest
    for stat in /proc/[0-9]*/stat; do
        { read -r rest <"$stat"; } 2>/dev/null || continue
        local pid="${rest%% *}" name="${rest#*(}"
        name="${name%)*}"
        rest="${rest##*) }"
        read -r state _ _ sid _ <<<"$rest"
        [ "$sid" = "$1" ] && [ "$pid" != "$1" ] && [ "$state" != Z ] && ours "$2" "$pid" && echo "$pid $name"
    done
}

# start_x HEADS: a private Xvfb, one head or two side by side.
start_x() {
    rm -f "$dir/display"
    mkfifo "$dir/display"
    local geometry=1024x768x24
    [ "$1" -eq 2 ] && geometry=1824x768x24
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$geometry" >/dev/null 2>&1 3>"$dir/display" &
    xvfb=$!
    track "$xvfb"
    local n
    read -r n <"$dir/display"
    display=":$n"
    if [ "$1" -eq 2 ]; then
        DISPLAY="$display" xrandr --setmonitor head0 1024/1024x768/768+0+0 screen >/dev/null
        DISPLAY="$display" xrandr --setmonitor head1 800/800x600/600+1024+0 none >/dev/null
    fi
}

# start_sim: one more simulator on the run's root, logging to sim-K.log;
# waits until it is ready. Its end goes into the events.
start_sim() {
    local k=$(( $(ls "$dir"/sim-*.log 2>/dev/null | wc -l) + 1 ))
    local options=(--root "$dir/root" --scenario "$scenario" --log "$dir/sim-$k.log" --display "$display")
    [ "$kind" = verify ] && options+=(--fingers "$dir/fingers")
    [ "$style" = - ] || options+=(--driver-style "$style")
    : >"$dir/sim-$k.log"
    (
        "$bin/kivser-sim" "${options[@]}" >"$dir/sim-$k.out" 2>&1 &
        echo $! >"$dir/sim.pid"
        track $!
        wait $!
        local status=$?
        # What it had last read: a calibration set leaves zalko's dialog,
        # which needs no driver until it is answered.
        event "sim-$k ended $status $(grep -E '^[A-Z_]+ len=' "$dir/sim-$k.log" | tail -n 1 | cut -d ' ' -f 1,5)"
    ) &
    local i
    for i in $(seq 500); do
        grep -q ready "$dir/sim-$k.out" 2>/dev/null && [ -s "$dir/sim.pid" ] && return 0
        nap 0.02
    done
    echo "campaign: the simulator did not start" >>"$dir/problems"
}

sim_pid() { cat "$dir/sim.pid" 2>/dev/null; }

# start_program SESSION_NAME PROGRAM [ARG...]: a utility in a session of its
# own, with the stop signals at their defaults; its pid goes to NAME.pid,
# its status and end to NAME.status when it ends.
start_program() {
    local name="$1"
    shift
    (
        "$bin/kiv-proc" session env KIVSER_ROOT="$dir/root" DISPLAY="$display" "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null &
        echo $! >"$dir/$name.pid"
        track $!
        wait $!
        echo "$? $(( $(now_ms) - t0 ))" >"$dir/$name.status"
    ) &
    while [ ! -s "$dir/$name.pid" ]; do nap 0.005; done
}

# ------------------------------------------------------ what the runner does
# Whether the run still lives; a driver's steps go on while any run uses
# the driver, a second run started alongside too, until it has ended.
run_lives() { alive "$runpid"; }
driver_in_use() { run_lives || { [ -s "$dir/second.pid" ] && [ ! -s "$dir/second.status" ]; }; }

# wait_for MOMENT LIVES: true once it has come, false when what LIVES asks
# about ended first.
wait_for() {
    local moment="$1" lives="$2" what="${1%+*}" delay="${1##*+}" name count
    while $lives; do
        case "$what" in
            start) break ;;
            copy) [ -n "$(extra_files)" ] && break ;;
            *)
                name="${what%#*}" count="${what#*#}"
                [ "$(cat "$dir"/sim-*.log 2>/dev/null | grep -c "^$name ")" -ge "$count" ] && break ;;
        esac
        nap 0.02
    done
    $lives || return 1
    [ "$what" = start ] && delay=$(( delay - ($(now_ms) - t0) ))
    [ "$delay" -gt 0 ] && nap "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    event "moment $moment"
}

# act ACTION [restart]: one step of an interference, or of a driver that
# restarts.
act() {
    local target="${1%%:*}" what="${1#*:}"
    # A stop also notes how many touch waits the run had begun once it was
    # sent; a stop and the X server's end, how many requests (and finger
    # touches) the driver had read before. Each count errs on the side of the
    # rule it serves; the time is taken after the counts, as the step is sent.
    local at before stop=0
    before="requests=$(requests) fingers=$(fingers)"
    at=$(( $(now_ms) - t0 ))
    case "$1" in
        run:INT|run:TERM|run:HUP|group:*|thread:*) stop=1 ;;
        x:kill) event "$1 $before" ;;
        *) event "$1" "${2:-}" ;;
    esac
    case "$target" in
        run) kill -s "$what" "$runpid" ;;
        group) kill -s "$what" -- "-$runpid" ;;
        thread) "$bin/kiv-proc" thread-kill "$runpid" "$thread" "$(kill -l "$what")" >>"$dir/events.thread" ;;
        x) send KILL "$xvfb" ;;
        sim)
            case "$what" in
                kill) send KILL "$(sim_pid)" ;;
                term) send TERM "$(sim_pid)" ;;
                cont) send CONT "$(sim_pid)" ;;
                start) start_sim ;;
            esac ;;
        second)
            case "$what" in
                listing) start_program second "$programs/zalkoLite" --viewdevices ;;
                lite) start_program second "$programs/zalkoLite" --caltargettimeout=$SECOND_TIMEOUT ;;
                KILL) send KILL "$(cat "$dir/second.pid")" ;;
            esac ;;
    esac 2>/dev/null
    if [ "$stop" = 1 ]; then echo "$at $1 waits=$(touch_waits) $before" >>"$dir/events"; fi
}

# play MOMENT STEPS [restart]: waits for the moment, then takes the steps in
# turn.
play() {
    local step at start lives=run_lives
    [ -n "${3:-}" ] && lives=driver_in_use
    wait_for "$1" "$lives" || return 0
    start=$(now_ms)
    for step in ${2//,/ }; do
        at="${step#*@}"
        local left=$(( at - ($(now_ms) - start) ))
        [ "$left" -gt 0 ] && nap "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
        $lives || return 0
        act "${step%@*}" "${3:-}"
    done
}

# ---------------------------------------------------------------- the rules
# Each appends "rule N: what broke" to $dir/broken.
broken() { echo "rule $1: $2" >>"$dir/broken"; }

# The causes that end a run (WHO: run or second) by END, in the order they
# came: "MS KIND DETAIL".
causes() {
    awk -v end="$1" -v who="${2:-run}" '
        # A driver the runner stops to restart it is not gone.
        $2 ~ /^sim:(kill|term)$/ && $3 == "restart" { restarting = 1; next }
        $3 == "ended" && restarting { restarting = 0; next }
        # A driver that removes its pipes takes a moment to end.
        $3 == "ended" && $1 <= end + 1000 { gone = $1 < end ? $1 : end; dialog = $5 $6 == "IOCTL_ZR_CALDATAdir=1"; next }
        $1 > end { next }
        who == "run" && $2 ~ /^(run|group|thread):(INT|TERM|HUP)$/ { split($2, a, ":"); print $1, "stop", a[2]; next }
        $2 == who ":KILL" { print $1, "kill", "KILL"; next }
        $2 == "x:kill" { print $1, "x", "-"; next }
        END { if (gone != "") print gone, "gone", dialog ? "in-dialog" : "-" }
    ' "$dir/events" | sort -n
}

# dialog_left: whether zalko's dialog may wait for its own timeout. The user
# who makes no choice leaves it there; so does the one whose touches come
# from the driver, when a bounced touch makes it the Wrong Calibration
# dialog, which no step of that user answers.
dialog_left() {
    [ "$program" = zalko ] && { [ "$user" = no-choice ] || [ "$user" = bounce ]; }
}

rule_bounds() {
    local budget="$1" end="$2" bound="$budget" why="the run's own budget" ms kind detail stops=0 first=""
    while read -r ms kind detail; do
        local b=""
        case "$kind" in
            stop)
                stops=$((stops + 1))
                if [ "$detail" = INT ] && [ "$first" = INT ]; then b=$((ms + QUICK)); else b=$((ms + STOP_BOUND + MARGIN)); fi
                [ -n "$first" ] || first="$detail" ;;
            x)
                # A run waiting for an answer that the driver holds back
                # hears of X only once it has the answer (a touch wait
                # watches the display).
                local from="$ms"
                if grep -q '^fault pause command=' "$dir/scenario.txt" && ! grep -q '^fault pause command=GETPOINTS ' "$dir/scenario.txt"; then
                    from="$(awk -v ms="$ms" '$1 >= ms && $2 == "sim:cont" { print $1; exit }' "$dir/events")"
                fi
                b=$((${from:-$ms} + STOP_BOUND + MARGIN)) ;;
            gone)
                b=$((ms + GONE_BOUND + MARGIN))
                [ "$detail" = in-dialog ] && dialog_left && b=$((b + 33000))
                [ "$kind_of_run" = verify ] && b="" ;;
        esac
        if [ -n "$b" ] && [ "$b" -lt "$bound" ]; then bound=$b; why="$kind $detail at $ms ms"; fi
    done < <(causes "$end")
    # A run that takes a stop begins no touch wait after it (one may have
    # been on its way to the driver).
    local waits
    waits="$(awk '$2 ~ /^(run|group|thread):/ && $3 ~ /^waits=/ { sub("waits=", "", $3); print $3; exit }' "$dir/events")"
    if [ -n "$waits" ] && [ ! -s "$dir/second.pid" ] && [ "$(touch_waits)" -gt $((waits + 1)) ]; then
        broken 1 "after the stop it began $(( $(touch_waits) - waits )) more touch wait(s)"
    fi
    if [ "$status" = timeout ]; then
        broken 1 "did not end within its budget of $budget ms ($why); killed"
    elif [ "$end" -gt "$bound" ]; then
        broken 1 "ended at $end ms, beyond the bound $bound ms ($why)"
    fi
}

# rule_status WHO END STATUS DEFAULT...: the status of WHO (run, second)
# against those its first cause allows (DEFAULT without one).
rule_status() {
    local who="$1" end="$2" got="$3" allowed name="the run"
    [ "$who" = second ] && name="the second run"
    shift 3
    allowed="$*"
    local ms kind detail
    read -r ms kind detail < <(causes "$end" "$who" | head -n 1)
    case "${kind:-}" in
        stop) allowed="$(( 128 + $(kill -l "$detail") ))" ;;
        kill) allowed=137 ;;
        # A run learns of a display gone when it next talks to X: one
        # blocked in a driver request meanwhile (the lite utility has no
        # other thread) takes a stop that follows as its first cause.
        x) allowed=1 ;;
        # A driver gone ends only a run that needs it: a cause after it
        # may end the run first.
        gone) allowed="0 1 255" ;;
    esac
    case "${kind:-}" in
        x|gone)
            local next
            while read -r _ next detail; do
                case "$next" in
                    stop) allowed="$allowed $(( 128 + $(kill -l "$detail") ))" ;;
                    kill) allowed="$allowed 137" ;;
                    # The simulator talks to the X server too, and ends with it.
                    gone) allowed="$allowed 0 1 255" ;;
                    x) allowed="$allowed 1" ;;
                esac
            done < <(causes "$end" "$who" | tail -n +2) ;;
    esac
    # A run whose work was done when the X server went, or a stop came as
    # it was exiting, may end as a run without one; a stop that met the
    # driver's end as the run failed for it, as a run the driver left.
    case "${kind:-}" in
        x) work_done_before "$ms" && allowed="$allowed $*" ;;
        stop)
            [ $((end - ms)) -le "$NEAR_END_DONE" ] && work_done_before "$ms" && allowed="$allowed $*"
            [ $((end - ms)) -le "$NEAR_END" ] && causes "$end" "$who" | grep -q ' gone ' && allowed="$allowed 1 255" ;;
    esac
    # A stop that came with a pass's last requests, as the run was ending
    # anyway: either end is right. Anywhere else a run that ends at once
    # ends by the stop.
    case "$moment" in
        IOCTL_ZR_CALDATA*|IOCTL_ZR_SENDTUNEWIRE*|copy*)
            [ -n "${kind:-}" ] && [ $((end - ms)) -le "$NEAR_END" ] && allowed="$allowed $*" ;;
    esac
    [ "$got" = timeout ] && return
    case " $allowed " in
        *" $got "*) ;;
        *) broken 2 "$name ended with status $got; its first cause (${kind:-none}${ms:+ at $ms ms}) gives $allowed" ;;
    esac
}

# noted_before MS NAME: the count NAME (requests, fingers) noted with the
# cause at MS.
noted_before() {
    awk -v ms="$1" -v name="$2=" '$1 == ms { for (i = 3; i <= NF; i++) if (index($i, name) == 1) { print substr($i, length(name) + 1); exit } }' "$dir/events"
}

# work_done_before MS: by the cause noted at MS the run had sent its last
# request, and that one ends a calibration's work (the set on the last head,
# or a Tunewire packet or its response), or Escape ended the last head's
# touch wait (its cancel read before the cause: a stop sends one of its own);
# for zalkoVerify, the last screen's result had been touched. The requests are
# counted just before the cause comes: one more may have been read in between.
work_done_before() {
    local noted logged
    if [ "$kind_of_run" = verify ]; then
        noted="$(noted_before "$1" fingers)"
        [ "${noted:-0}" -ge $((heads * $(wc -w <<<"$VERIFY_SCREEN_STEPS"))) ]
        return
    fi
    noted="$(noted_before "$1" requests)"
    [ -n "$noted" ] && [ "$(requests)" -le $((noted + 1)) ] || return 1
    logged="$(cat "$dir"/sim-*.log 2>/dev/null | grep -E '^[A-Z_]+ len=')"
    case "$(tail -n 1 <<<"$logged")" in
        "IOCTL_ZR_SENDTUNEWIRE_COMMAND "*|"IOCTL_ZR_GET_TUNEWIRE_RESPONSE "*) return 0 ;;
        "IOCTL_ZR_CALDATA "*" dir=1 "*" touchIndex=$((heads - 1)) "*) return 0 ;;
        "CLEARGETPOINT "*)
            [ "$(requests)" -eq "$noted" ] &&
                grep '^GETPOINTS ' <<<"$logged" | tail -n 1 | grep -q " touchIndex=$((heads - 1)) " && return 0 ;;
    esac
    return 1
}

# whole_files: config.txt old or new and whole, MonToCom.txt whole.
rule_files() {
    local etc="$dir/root/etc/opt/kiv-ser" when="$1"
    if ! cmp -s "$etc/config.txt" "$dir/config.old" && ! cmp -s "$etc/config.txt" "$dir/config.new"; then
        broken 3 "config.txt $when is neither the old nor the new one ($(wc -c <"$etc/config.txt" 2>/dev/null || echo no) bytes)"
    fi
    if [ -e "$etc/MonToCom.txt" ] || [ -e "$dir/montocom.old" ]; then
        if ! head -n 1 "$etc/MonToCom.txt" 2>/dev/null | grep -q '^# Monitor to Comport Association File' ||
            [ "$(tail -n 1 "$etc/MonToCom.txt")" != "# End of File " ]; then
            broken 3 "MonToCom.txt $when is not whole ($(wc -c <"$etc/MonToCom.txt" 2>/dev/null || echo no) bytes)"
        fi
    fi
}

# What the driver's log says against what the run said (rule 4), and the
# touch waits and cancels (rule 5).
rule_log() {
    local closing accepts gone
    # A driver gone at the end holds nothing any more.
    gone=$(causes "$end" | grep -c ' gone ')
    closing="$(grep -o 'The calibration in force is [^.]*' "$dir/run.err" | tail -n 1 | sed 's/The calibration in force is //')"
    accepts="$(grep -c 'Accept Calibration dialog: Accept' "$dir/user.out" 2>/dev/null)"
    # A second calibration run alongside installs what its own passes make;
    # a run killed outright can send nothing back.
    local rival=0
    [ "$status" = 137 ] && rival=1
    case "$interference" in second-calibration*|slow-write-second-calibration*) rival=1 ;; esac
    awk -v program="$program" -v closing="$closing" -v accepts="${accepts:-0}" -v gone="$gone" -v rival="$rival" \
        -v initial="$(cat "$dir/initial")" -v spread="$SPREAD" -v check_wait="$1" '
        function field(name,   i, n, kv) {
            n = split($0, kv, " ")
            for (i = 1; i <= n; i++) if (index(kv[i], name "=") == 1) return substr(kv[i], length(name) + 2)
            return ""
        }
        function calibration() {
            return field("xraw") " " field("xscreen") " " field("xoffset") " " field("yraw") " " field("yscreen") " " field("yoffset") " " field("swap")
        }
        function abs(v) { return v < 0 ? -v : v }
        BEGIN { n = split(initial, rows, ";"); for (i = 1; i <= n; i++) inforce[i - 1] = first[i - 1] = rows[i] }
        # A new simulator, a driver restarted as a new process, starts from
        # the scenario.
        FNR == 1 && NR > 1 { for (t in first) inforce[t] = first[t] }
        /^GETPOINTS / {
            if (field("first") == 1) { pass++; for (t in inforce) before[t] = inforce[t]; setInPass = ""; newInPass = 0 }
            clears = 0; lastWait = NR; waitDone = 0; lastRequest = "GETPOINTS"; next
        }
        /^CLEARGETPOINT / {
            if (++clears == 2) print "rule 5: two cancels for one touch wait (request " NR " of the log)"
            waitDone = 1; next
        }
        /^POINTER .*touchIndex=/ || /^FINGER .* answered/ { waitDone = 1 }
        /^IOCTL_ZR_CALDATA / {
            lastCalData = field("dir")
            if (field("dir") == 1) {
                t = field("touchIndex"); v = calibration(); inforce[t] = v; setInPass = t
                if (v != before[t]) newInPass = 1
                if (program == "zalkoLite" && v != first[t] && (abs(field("xraw")) < spread || abs(field("yraw")) < spread))
                    print "rule 4: zalkoLite installed raw spans " field("xraw") " and " field("yraw") " on touchscreen " t
            }
        }
        /^[A-Z_]+ len=/ && !/^(GETPOINTS|CLEARGETPOINT) / { lastRequest = $1; waitDone = 1 }
        END {
            if (closing ~ /did not say which/ && lastCalData != 1)
                print "rule 4: the run says the driver did not say which calibration is in force, but it sent no calibration it waits for"
            else if (closing ~ /^the new one/ && !newInPass)
                print "rule 4: the run says \"" closing "\", but its last pass installed nothing new"
            else if (closing == "the previous one" && setInPass != "" && inforce[setInPass] != before[setInPass])
                print "rule 4: the run says the previous calibration is in force, but touchscreen " setInPass " holds the new one"
            if (program == "zalko" && !gone && !rival) {
                for (t in inforce) if (inforce[t] != first[t]) left++
                if (left > accepts)
                    print "rule 4: " left " touchscreen(s) hold a new calibration, but the user accepted " accepts
            }
            if (check_wait && lastRequest == "GETPOINTS" && !waitDone)
                print "rule 5: the run ended with its touch wait neither answered nor cancelled"
        }' "$dir"/sim-*.log >>"$dir/broken"
}

# rule_series: the enumeration writes its direction once, the controller
# commands their direction and parameter once, and each later request of
# the series carries them as the previous answer left them: one that the
# driver read with other values followed an answer meant for another
# request (of any run, the next normal run's too).
rule_series() {
    local f foreign
    for f in "$dir"/sim-*.log; do
        foreign="$({ grep -E '^IOCTL_ZR_ENUMTOUCHSCREENS ' "$f" | grep -v ' dir=2 '
            grep -E '^IOCTL_ZR_(SENDTUNEWIRE_COMMAND|GET_TUNEWIRE_RESPONSE) ' "$f" | grep -Ev ' dir=1 .* parameter=2 '
        } | head -n 1 | cut -d ' ' -f 1,5,8)"
        [ -z "$foreign" ] ||
            broken 5 "the driver read $foreign in a series: a run took an answer meant for another request"
    done
}

# -------------------------------------------------------------- one run
# run_one SEED: draws, plays and checks one run in $work/SEED; writes its
# report to $work/SEED/report.
run_one() {
    local seed="$1"
    dir="$work/$seed"
    mkdir -p "$dir/root/etc/opt/kiv-ser"
    mkfifo "$dir/tick"
    : >"$dir/pids"
    : >"$dir/events"
    trap 'cleanup "$dir"; wait 2>/dev/null' EXIT
    trap 'exit 143' INT TERM

    # The draws, in a fixed order from the seed.
    RANDOM=$seed
    local u_row="${UTILITIES[RANDOM % ${#UTILITIES[@]}]}" user_row="${USERS[RANDOM % ${#USERS[@]}]}"
    local d_row="${DRIVERS[RANDOM % ${#DRIVERS[@]}]}" i_row="${INTERFERENCES[RANDOM % ${#INTERFERENCES[@]}]}"
    local moment="${MOMENTS[RANDOM % ${#MOMENTS[@]}]}" s_row="${SITES[RANDOM % ${#SITES[@]}]}"
    thread=$((RANDOM % 4))
    local full_steps lite_steps queued lines start d_moment d_steps slowed i_moment i_steps config montocom
    field "$u_row"; utility="${F[0]}" program="${F[1]}" options="${F[2]}" heads="${F[3]}" kind="${F[4]}"
    kind_of_run="$kind"
    field "$user_row"; user="${F[0]}" full_steps="${F[1]}" lite_steps="${F[2]}" queued="${F[3]}"
    field "$d_row"; driver="${F[0]}" style="${F[1]}" lines="${F[2]}" start="${F[3]}" d_moment="${F[4]}" d_steps="${F[5]}"
    field "$i_row"; interference="${F[0]}" slowed="${F[1]}" i_moment="${F[2]}" i_steps="${F[3]}"
    [ "$i_moment" = - ] || moment="$i_moment"
    field "$s_row"; site="${F[0]}" config="${F[1]}" montocom="${F[2]}"
    [ "$kind" = calibrate ] || { user=-; queued=0; }
    [ "$i_steps" = - ] && moment=-
    echo "utility $utility" >"$dir/draws"
    printf 'user %s\ndriver %s\ninterference %s\nmoment %s\nsite %s\n' "$user" "$driver" "$interference" \
        "$moment" "$site" >>"$dir/draws"

    start_x "$heads"

    # The site's files.
    local etc="$dir/root/etc/opt/kiv-ser" size
    size="$(DISPLAY="$display" "$real_xrandr" | grep " connected " | head -n 1 | grep -o '[0-9]*x[0-9]*' | head -n 1)"
    local recorded="$size"
    [ "$config" = other ] && recorded=800x600
    printf '# recorded by the site\nResolution_X=%s\nResolution_Y=%s\n' "${recorded%x*}" "${recorded#*x}" >"$etc/config.txt"
    cp "$etc/config.txt" "$dir/config.old"
    printf '# recorded by the site\nResolution_X=%s\nResolution_Y=%s\n' "${size%x*}" "${size#*x}" >"$dir/config.new"
    if [ "$montocom" = old ]; then
        { echo "# Monitor to Comport Association File for Kiv Touchscreens."
          for h in $(seq 0 $((heads - 1))); do echo "$h, ttyS$h "; done
          echo "#"
          echo "# End of File "; } >"$etc/MonToCom.txt"
        cp "$etc/MonToCom.txt" "$dir/montocom.old"
    fi

    # The touchscreens, one per head, each with a calibration in force.
    local areas=("1024x768+0+0" "800x600+1024+0") initial=""
    {
        echo "associations from-file"
        for h in $(seq 0 $((heads - 1))); do
            echo "touchscreen port=ttyS$h video=999 type=32 area=${areas[h]} rawx=150,3950 rawy=200,3900" \
                "xraw=3800 xscreen=1024 xoffset=0 yraw=3700 yscreen=768 yoffset=0 screen=$h"
            initial="$initial${initial:+;}3800 1024 0 3700 768 0 0"
            if [ "$queued" = 1 ]; then
                echo "touch x=600 y=700 index=$h bounce=4,3"
                echo "touch x=3400 y=3300 index=$h"
                [ "$program" = zalkoLite ] && echo "touch x=3300 y=800 index=$h"
            fi
        done
        [ "$lines" = - ] || tr ';' '\n' <<<"$lines"
    } >"$dir/scenario.txt"
    scenario="$dir/scenario.txt"
    grep '^touchscreen\|^associations' "$scenario" >"$dir/scenario-next.txt"
    echo "$initial" >"$dir/initial"

    # The run's environment and command line.
    local env=()
    case "$slowed" in
        fsync) env+=(LD_PRELOAD="$bin/libkivslowio.so" ZALKO_SLOW_FSYNC_MS=$SLOW_MS) ;;
        write) env+=(LD_PRELOAD="$bin/libkivslowio.so" ZALKO_SLOW_WRITE_MS=$SLOW_MS) ;;
        xrandr)
            mkdir -p "$dir/slow-bin"
            printf '#!/bin/bash\nread -rt %d.%03d _ <>"%s"\nexec %s "$@"\n' $((SLOW_MS / 1000)) $((SLOW_MS % 1000)) \
                "$dir/tick" "$real_xrandr" >"$dir/slow-bin/xrandr"
            chmod +x "$dir/slow-bin/xrandr"
            env+=(PATH="$dir/slow-bin:$PATH") ;;
    esac
    local args=()
    [ "$options" = - ] || args+=("$options")
    case "$kind" in
        calibrate) args+=(--caltargettimeout=$TIMEOUT) ;;
        verify) args+=(--timeout=$TIMEOUT --picture="$dir/verify.png") ;;
    esac

    # Its automated user.
    local steps=() per_head userpid=""
    per_head="$full_steps"
    [ "$program" = zalkoLite ] && per_head="$lite_steps"
    [ "$kind" = calibrate ] && [ "$per_head" != - ] && for h in $(seq "$heads"); do steps+=($per_head); done
    # zalkoVerify shows each screen's result until it is touched.
    [ "$kind" = verify ] && for h in $(seq "$heads"); do steps+=($VERIFY_SCREEN_STEPS); done

    # The budget: start-up, every touch wait to its timeout, a dialog
    # unanswered, the driver's own delays (7 s at most) and a stop.
    budget=$(( 8000 + heads * (3 * (TIMEOUT * 1000 + MARGIN) + 2000) + STOP_BOUND + MARGIN + 8000 ))
    [ "$user" = redo ] && budget=$((budget + heads * 3 * (TIMEOUT * 1000 + MARGIN)))
    dialog_left && budget=$((budget + heads * 33000))
    [ "$kind" = verify ] && budget=$((budget + 9 * heads * (TIMEOUT * 1000 + 500)))

    t0=$(now_ms)
    [ "$start" = late ] && mkdir -p "$dir/root/dev/kiv-ser" || start_sim
    if [ "${#steps[@]}" -gt 0 ]; then
        local who=(--log "$dir/sim-1.log")
        [ "$kind" = verify ] && who=(--fingers "$dir/fingers")
        "$bin/kiv-autouser" --display "$display" "${who[@]}" --timeout 20 "${steps[@]}" >"$dir/user.out" 2>&1 &
        userpid=$!
        track $!
    fi
    t0=$(now_ms)
    start_program run env "${env[@]}" "$programs/$program" "${args[@]}"
    runpid="$(cat "$dir/run.pid")"
    local driver_steps="" interference_steps=""
    [ "$d_steps" = - ] || { play "$d_moment" "$d_steps" restart & driver_steps=$!; track $!; }
    [ "$moment" = - ] || { play "$moment" "$i_steps" & interference_steps=$!; track $!; }
    while [ ! -s "$dir/run.status" ] && [ $(( $(now_ms) - t0 )) -lt "$budget" ]; do nap 0.05; done
    local end
    if [ -s "$dir/run.status" ]; then
        read -r status end <"$dir/run.status"
    else
        status=timeout end=$budget
        kill -KILL -- "-$runpid" 2>/dev/null
    fi
    # What the interference does ends with the run.
    [ -z "$interference_steps" ] || wait "$interference_steps" 2>/dev/null
    # A second run has its own passes to end; its start may have come just
    # as the run ended. The driver's steps go on for it (a stalled driver is
    # let go as drawn), and end with it, or at its bound.
    if [ -s "$dir/second.pid" ]; then
        local limit=$(( $(now_ms) + SECOND_BOUND ))
        while [ ! -s "$dir/second.status" ] && [ "$(now_ms)" -lt "$limit" ]; do nap 0.05; done
        [ -n "$driver_steps" ] && [ ! -s "$dir/second.status" ] && kill "$driver_steps" 2>/dev/null
    fi
    [ -z "$driver_steps" ] || wait "$driver_steps" 2>/dev/null

    # Requests after the end, and processes left.
    local sim
    sim="$(sim_pid)"
    [ -n "$sim" ] && send CONT "$sim" 2>/dev/null
    nap 0.3
    # So does the automated user, once it has said what it did: the next
    # normal run has its own.
    [ -n "$userpid" ] && send KILL "$userpid" 2>/dev/null
    local before_count after_count left=""
    before_count=$(requests)
    for session in "$runpid" "$(cat "$dir/second.pid" 2>/dev/null)"; do
        [ -n "$session" ] && left="$left$(session_members "$session" "$dir" | tr '\n' ' ')"
    done
    nap 0.3
    after_count=$(requests)
    for pid in $(awk '{ print $1 }' <<<"$left"); do kill -KILL "$pid" 2>/dev/null; done

    # The rules.
    rule_bounds "$budget" "$end"
    local normal="0"
    [ "$kind" = verify ] && normal="0 1"
    rule_status run "$end" "$status" $normal
    if [ -s "$dir/second.status" ]; then
        local s_status s_end
        read -r s_status s_end <"$dir/second.status"
        rule_status second "$s_end" "$s_status" 0
    elif [ -s "$dir/second.pid" ]; then
        broken 1 "the second run did not end within $((SECOND_BOUND / 1000)) s of the first"
    fi
    rule_files "after the run"
    local wait_check=1
    { [ -s "$dir/second.pid" ] || [ "$queued" = 1 ] || [ "$status" = 0 ] || [ "$status" = 137 ] ||
        [ "$status" = timeout ] || grep -q ' ended ' "$dir/events"; } && wait_check=0
    [ "$kind" = calibrate ] && rule_log "$wait_check"
    [ "$after_count" -gt "$before_count" ] && ! grep -q 'fault pause' "$dir/scenario.txt" &&
        broken 5 "$((after_count - before_count)) request(s) reached the driver after the run's end"
    [ -z "$left" ] || broken 6 "left running: $left"

    # The next normal run: when the run was killed or left a copy behind.
    if [ -n "$(extra_files)" ] || grep -q 'run:KILL' "$dir/events" || grep -q 'rule 5: the run ended with its touch wait' "$dir/broken" 2>/dev/null; then
        next_run
    fi
    rule_series
    report
}

# next_run: zalkoLite touched on every head, on the driver that is left
# when it has no fault, restart or touch of its scenario still to come,
# else on a new one; then the files checked again.
next_run() {
    alive "$xvfb" || start_x "$heads"
    local sim log skip=0
    sim="$(sim_pid)"
    if [ -z "$sim" ] || ! alive "$sim" || ! cmp -s "$scenario" "$dir/scenario-next.txt" || [ "$style" != - ]; then
        [ -n "$sim" ] && send KILL "$sim" 2>/dev/null
        scenario="$dir/scenario-next.txt" style=-
        start_sim
    fi
    log="$(ls "$dir"/sim-*.log | tail -n 1)"
    skip=$(wc -l <"$log")
    local steps=()
    for h in $(seq $((3 * heads))); do steps+=(touch); done
    "$bin/kiv-autouser" --display "$display" --log "$log" --skip "$skip" --timeout 20 "${steps[@]}" >"$dir/next-user.out" 2>&1 &
    track $!
    local from=$(now_ms)
    KIVSER_ROOT="$dir/root" DISPLAY="$display" timeout -s KILL 60 "$programs/zalkoLite" \
        --caltargettimeout=$TIMEOUT >"$dir/next.out" 2>"$dir/next.err" </dev/null
    local next_status=$?
    [ "$next_status" = 0 ] || broken 3 "the next normal run ended with status $next_status"
    local installed
    installed=$(tail -n +$((skip + 1)) "$log" | grep -c '^IOCTL_ZR_CALDATA .* dir=1 ')
    [ "$installed" -ge "$heads" ] ||
        broken 5 "the next normal run installed $installed calibration(s) on $heads head(s): its touches went elsewhere"
    [ -z "$(extra_files)" ] || broken 3 "after the next normal run, left in etc/opt/kiv-ser: $(extra_files | tr '\n' ' ')"
    rule_files "after the next normal run"
    tail -n +$((skip + 1)) "$log" | awk -v bad=20 '/^ACCURACY / { sub(/.*maxError=/, ""); if ($0 == "none" || $0 + 0 > bad) print "rule 5: the next run installed a calibration " $0 " px off: it took an answer meant for another run" }' >>"$dir/broken"
    event "next run ended $next_status after $(( $(now_ms) - from )) ms"
}

report() {
    {
        printf 'run %s: %s, user %s, driver %s, interference %s' "$seed" "$utility" "$user" "$driver" "$interference"
        [ "$moment" = - ] || printf ' at %s' "$moment"
        printf ', site %s: status %s at %s ms' "$site" "$status" "$end"
        if [ -s "$dir/broken" ]; then
            echo ": BROKEN"
            sed 's/^/    /' "$dir/broken"
            echo "    replay: scripts/campaign.sh --programs $programs --seed $seed --runs 1 --keep"
        else
            echo ": ok"
        fi
        [ ! -s "$dir/problems" ] || sed 's/^/    campaign: /' "$dir/problems"
    } >"$dir/report"
}

# Ends every process the run in DIR started, whatever happened: the runner
# at its end, the campaign for a runner that could not.
cleanup() {
    local pid start session
    while read -r pid start; do
        [ -n "$start" ] && [ "$(started_at "$pid")" = "$start" ] && kill -KILL "$pid" 2>/dev/null
    done < <(tac "$1/pids" 2>/dev/null)
    for session in $(cat "$1/run.pid" "$1/second.pid" 2>/dev/null); do
        for pid in $(session_members "$session" "$1" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null; done
    done
}

# ------------------------------------------------------------ the campaign
ensure_packages $ZALKO_BUILD_PACKAGES
[ -f "$ZALKO_TOP/build/CMakeCache.txt" ] || configure_tree "$ZALKO_TOP/build" -DZALKO_TESTS=OFF -DZALKO_BENCH=OFF
configure_tree "$ZALKO_TOP/build" -DZALKO_DEMO=ON >/dev/null
build_targets "$ZALKO_TOP/build" kivser-sim kiv-autouser kiv-proc kivslowio >/dev/null || exit 1
for p in zalko zalkoLite zalkoVerify; do
    [ -x "$programs/$p" ] || { echo "campaign: no $p in $programs" >&2; exit 1; }
done

work="$(mktemp -d /tmp/zalko-campaign-XXXXXX)"
finish() {
    local pid d
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    for d in "$work"/*/; do cleanup "$d"; done
    [ "$keep" = 1 ] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "campaign: seed $seed, programs from $programs, ${runs:+$runs runs}${seconds:+$seconds s}, $jobs at a time"
[ "$keep" = 1 ] && echo "campaign: the runs' directories are kept in $work"
started=$SECONDS
next=$seed
done_runs=0
running=()
# Prints the reports of the runs that ended, in the order they end.
collect() {
    local s still=()
    for s in "${running[@]}"; do
        if [ -s "$work/$s/report" ]; then
            cat "$work/$s/report"
            done_runs=$((done_runs + 1))
        elif [ -d "$work/$s" ] && ! alive "$(cat "$work/$s/job" 2>/dev/null)"; then
            echo "run $s: the runner itself failed; replay: scripts/campaign.sh --programs $programs --seed $s --runs 1 --keep"
            echo "rule 0: runner failed" >"$work/$s/broken"
            done_runs=$((done_runs + 1))
        else
            still+=("$s")
        fi
    done
    running=("${still[@]}")
}
more() {
    if [ -n "$runs" ]; then [ $((next - seed)) -lt "$runs" ]; else [ $((SECONDS - started)) -lt "$seconds" ]; fi
}
while more || [ "${#running[@]}" -gt 0 ]; do
    if more && [ "${#running[@]}" -lt "$jobs" ]; then
        mkdir -p "$work/$next"
        ( run_one "$next" ) >"$work/$next/runner.out" 2>&1 &
        echo $! >"$work/$next/job"
        running+=("$next")
        next=$((next + 1))
        continue
    fi
    nap 0.2
    collect
done

# The summary.
failed=0
{
    echo
    echo "campaign summary: $done_runs runs in $((SECONDS - started)) s, seeds $seed to $((next - 1))"
    for k in "${KINDS[@]}"; do
        printf '  draws of %s:' "$k"
        cat "$work"/*/draws 2>/dev/null | awk -v k="$k" '$1 == k { print $2 }' | sort | uniq -c |
            awk '{ printf "%s %s %d", (NR > 1 ? "," : ""), $2, $1 }'
        echo
    done
    rules="$(for d in "$work"/*/; do
        [ -s "$d/broken" ] && sed -n "s/^rule \([0-9]\).*/\1 $(basename "$d")/p" "$d/broken" | sort -u
    done | sort -n -k1,1 -k2,2n)"
    if [ -z "$rules" ]; then
        echo "  no rule broken"
    else
        awk '{ seeds[$1] = seeds[$1] (seeds[$1] == "" ? "" : ", ") $2; n[$1]++ }
             END { for (r in n) printf "  rule %s broken in %d run(s): seeds %s\n", r, n[r], seeds[r] }' <<<"$rules" | sort
        failed=1
    fi
}
exit "$failed"
