# Shared by the scripts: the Debian packages the project needs, and the build.
# Source it; it defines functions only.

ZALKO_PACKAGES="g++ cmake make binutils pkg-config libx11-dev libxinerama-dev libxt-dev libmotif-dev
libxtst-dev libgtest-dev googletest xvfb x11-xserver-utils grep"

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

# build_tree DIR [cmake options...]: configures and builds the project into DIR.
build_tree() {
    local dir="$1"
    shift
    cmake -S "$ZALKO_TOP" -B "$dir" "$@" >/dev/null &&
        cmake --build "$dir" -j "$(nproc)"
}
