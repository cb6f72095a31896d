# Shared by the scripts: the Debian packages the project needs, and the build.
# Source it; it defines functions only.

ZALKO_PACKAGES="g++ cmake make binutils pkg-config libx11-dev libxinerama-dev libxt-dev libmotif-dev
libxtst-dev libxi-dev libxfixes-dev libgtest-dev googletest xvfb xfonts-base x11-xserver-utils grep clang
libclang-rt-dev openbox"

# Installs whatever of ZALKO_PACKAGES is missing (as root, or through sudo).
ensure_packages() {
    local missing=""
    for p in $ZALKO_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# build_tree DIR [TARGET...]: configures the project into DIR (the tests
# included) and builds the targets, or everything.
build_tree() {
    local dir="$1"
    shift
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake -S "$ZALKO_TOP" -B "$dir" -DZALKO_TESTS=ON >/dev/null &&
        cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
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
# not among KNOWN (status 2, naming it). Arguments that are no options pass.
check_options() {
    local known=" " arg
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do known="$known$1 "; shift; done
    [ "$#" -gt 0 ] && shift
    for arg in "$@"; do
        case "$arg" in
            --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
            -*) case "$known" in *" $arg "*) ;; *) echo "$(basename "$0"): unknown option: $arg" >&2; exit 2 ;; esac ;;
        esac
    done
}
