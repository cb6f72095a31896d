#!/usr/bin/env bash
# usage: ./scripts/install-check.sh
# Runs the README's Installing section as a new user would, top to bottom:
# its command blocks in order, the packages' route (install, then removal),
# then the build tree's (cmake --install, then the uninstall target). After
# each install the programs are on the path; after each removal no file of
# the project is left: the names under /opt, /usr and /etc are as before.
# Needs root: it installs on this machine. Exits non-zero on any failure.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
[ "$#" -eq 0 ] || refuse_usage "no arguments expected"

fail() { echo "install-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root: the Installing section installs on this machine"
[ ! -e /opt/kiv-ser ] || fail "/opt/kiv-ser exists: an installation is in the way"

work="$(mktemp -d /tmp/zalko-install-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The README's Installing section, one file per block of indented command
# lines: 1 packages, 2 their removal, 3 cmake --install, 4 the uninstall.
awk -v dir="$work" '
    /^## / { inside = ($0 == "## Installing") }
    inside && /^    [^ ]/ { if (!open) { n++; open = 1 }; sub(/^    /, ""); print > (dir "/block" n) ; next }
    { open = 0 }
    END { print n + 0 > (dir "/blocks") }
' "$ZALKO_TOP/README.md"
[ "$(cat "$work/blocks")" = 4 ] || fail "the Installing section has $(cat "$work/blocks") command blocks, expected 4"

snapshot() { find /opt /usr /etc -xdev 2>/dev/null | sort; }
# run_block N WHAT: the README's block N, line by line, from the top folder.
run_block() {
    local line
    while IFS= read -r line; do
        echo "\$ $line"
        (cd "$ZALKO_TOP" && bash -euo pipefail -c "$line") >"$work/out" 2>&1 ||
            { cat "$work/out" >&2; fail "$2: \"$line\" failed"; }
        # dpkg keeps /opt when anything else is in it, and says so: expected.
        grep -E 'warning:|error:|CMake (Warning|Error)' "$work/out" | grep -v "directory '/opt' not empty" || true
    done <"$work/block$1"
}
installed_here() {
    local program
    for program in zalko zalkoLite zalkoVerify kivser-sim; do
        [ "$(readlink -f "$(command -v "$program")")" = "/opt/kiv-ser/bin/$program" ] ||
            fail "$1: $program is not on the path from /opt/kiv-ser/bin"
    done
    echo "$1: zalko, zalkoLite, zalkoVerify and kivser-sim on the path from /opt/kiv-ser/bin"
}
nothing_left() {
    snapshot >"$work/after"
    comm -13 "$work/before" "$work/after" >"$work/left"
    [ ! -s "$work/left" ] || { cat "$work/left" >&2; fail "$1 left these behind"; }
    # dpkg takes away an /opt that the packages' removal leaves empty, as for
    # any directory of a package; nothing else may go.
    comm -23 "$work/before" "$work/after" | grep -vx /opt >"$work/gone" || true
    [ ! -s "$work/gone" ] || { cat "$work/gone" >&2; fail "$1 removed these"; }
    [ -d /opt ] || { mkdir -m 755 /opt; echo "(the removal took away the empty /opt: made again)"; }
    echo "$1: no file of the project left"
}

ensure_packages $ZALKO_BUILD_PACKAGES dpkg-dev file
snapshot >"$work/before"
for route in "1 2 the Debian packages" "3 4 cmake --install"; do
    read -r install removal what <<<"$route"
    echo "=== $what"
    run_block "$install" "$what"
    hash -r
    installed_here "$what"
    run_block "$removal" "$what, removal"
    nothing_left "$what"
done
echo "install-check: both routes of the Installing section install and leave nothing behind"
