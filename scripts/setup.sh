# Shared by the scripts: the Debian packages the project needs, and the build.
# Source it; it defines functions only.

# What each command needs from Debian. The demo and the fault campaign build
# the programs and run them on a private X server; the tests add GoogleTest, the window managers
# they run the full utility under (openbox, twm, IceWM, matchbox, xfwm4 with
# the session bus it keeps its settings on) and the Wayland compositors of
# kiosks (cage, sway, weston with Mesa's software renderer for its GL one)
# with Xwayland and grim, the wlroots screenshot tool;
# fuzzing adds clang and its sanitizer run-time libraries.
ZALKO_BUILD_PACKAGES="g++ cmake make binutils pkg-config libx11-dev libxinerama-dev libxrandr-dev libxt-dev
libmotif-dev libxtst-dev libxi-dev libxfixes-dev libpng-dev xvfb xfonts-base x11-xserver-utils grep"
ZALKO_TEST_PACKAGES="$ZALKO_BUILD_PACKAGES libgtest-dev googletest openbox twm icewm matchbox-window-manager
xfwm4 dbus-daemon cage sway xwayland grim weston libgl1-mesa-dri libegl-mesa0"
ZALKO_FUZZ_PACKAGES="$ZALKO_BUILD_PACKAGES clang libclang-rt-dev"
# Everything the project uses.
ZALKO_PACKAGES="$ZALKO_TEST_PACKAGES clang libclang-rt-dev"

# ensure_packages [PACKAGE...]: installs whatever of the packages (default:
# ZALKO_PACKAGES) is missing, as root or through sudo, and says which.
ensure_packages() {
    local missing="" p
    for p in ${*:-$ZALKO_PACKAGES}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "set-up: installing Debian packages (once):$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    run_stage "set-up: apt-get update" $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        run_stage "set-up: apt-get install" \
            $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# run_stage TEXT COMMAND...: runs COMMAND with its output kept aside and says
# "TEXT ... done (N s)". What the output holds besides progress (compiler
# warnings, CMake's warnings, errors) is shown in full; a failure shows it
# all on standard error and returns the command's status.
run_stage() {
    local text="$1" log start=$SECONDS status=0
    shift
    log="$(mktemp)"
    printf '%s ... ' "$text"
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        echo "done ($((SECONDS - start)) s)"
        grep -vE "$ZALKO_PROGRESS_LINES" "$log" || true
    else
        echo "failed (status $status)"
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}
# What the build and the package tools print as they go, hidden by run_stage.
ZALKO_PROGRESS_LINES='^(\[ *[0-9]+%\] |-- |Consolidate compiler generated dependencies|gmake(\[[0-9]+\])?: |CPack(Deb)?: |Run CPack packaging tool|Run Build Command|Install the project|debconf: |Selecting previously unselected|\(Reading database|Preparing to unpack|Unpacking |Setting up |Processing triggers|Extracting templates)'

# configure_tree DIR [CMAKE_OPTION...]: configures the project into DIR.
configure_tree() {
    local dir="$1"
    shift
    run_stage "configuring $(basename "$dir")/" cmake -S "$ZALKO_TOP" -B "$dir" "$@"
}

# build_targets DIR [TARGET...]: builds the targets in DIR, or everything.
build_targets() {
    local dir="$1" t
    shift
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    run_stage "building ${*:-everything} in $(basename "$dir")/" cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# start_private_x DIR GEOMETRY: starts an Xvfb with one screen of GEOMETRY
# (e.g. 1824x768x24) and exports DISPLAY. Sets xvfb_pid.
start_private_x() {
    local dir="$1" geometry="$2" display
    mkfifo "$dir/display"
    # Xvfb writes its display number on fd 3 once it accepts connections.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$geometry" >/dev/null 2>&1 3>"$dir/display" &
    xvfb_pid=$!
    read -r display <"$dir/display"
    export DISPLAY=":$display"
}

# start_simulator ROOT SCENARIO [OPTION...]: starts kivser-sim serving ROOT
# (options such as --display :N go to it), waits until it is ready and
# exports KIVSER_ROOT. Sets sim_pid.
start_simulator() {
    local root="$1" scenario="$2"
    shift 2
    rm -f "$root/sim-ready"
    mkfifo "$root/sim-ready"
    "$ZALKO_TOP/build/bin/kivser-sim" --root "$root" --scenario "$scenario" --log "$root/sim.log" "$@" \
        >"$root/sim-ready" &
    sim_pid=$!
    # Kept open, so that the simulator can still write to its standard output.
    exec 4<"$root/sim-ready"
    read -r -u 4 _
    export KIVSER_ROOT="$root"
}

# stop_simulator: ends what start_simulator began.
stop_simulator() {
    if [ -n "${sim_pid:-}" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; fi
    sim_pid=""
    exec 4<&- 2>/dev/null || true
}

# stop_private_processes: ends what start_private_x and start_simulator began.
stop_private_processes() {
    stop_simulator
    if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; fi
    xvfb_pid=""
}

# check_options KNOWN... -- ARG...: answers --help with the calling script's
# header comment on standard output (status 0), and refuses an option that is
# not among KNOWN, or one written NAME= in KNOWN (it takes a value) that comes
# last or before another option (status 2, naming it). Arguments that are no
# options pass.
check_options() {
    local known=" " arg
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do known="$known$1 "; shift; done
    [ "$#" -gt 0 ] && shift
    while [ "$#" -gt 0 ]; do
        arg="$1"
        shift
        case "$arg" in
            --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
            -*)
                case "$known" in
                    *" $arg= "*)
                        case "${1:--}" in
                            -*) refuse_usage "option $arg needs a value" ;;
                        esac
                        shift ;;
                    *" $arg "*) ;;
                    *) refuse_usage "unknown option: $arg" ;;
                esac ;;
        esac
    done
}

# refuse_usage TEXT: the calling script's refusal of its command line.
refuse_usage() {
    echo "$(basename "$0"): $1 (--help shows the usage)" >&2
    exit 2
}
