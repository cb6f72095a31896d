#!/usr/bin/env bash
# usage: ./scripts/package-check.sh
# Builds the Debian packages (build-release/, a release build with Debian's
# hardening flags), checks their contents, their hardening, their manual pages
# and lintian's verdict, installs them on this machine, runs the installed
# commands, finds the manual pages with man and tells them apart with whatis,
# then removes and purges the packages and checks that the site's files
# under /etc/opt/kiv-ser were not touched, and that the history directory
# /var/opt/kiv-ser is made by the installation, left by the removal and
# taken by the purge. Needs root (or sudo).
#
# The project's packages leave no trace: they are purged again, with whatever
# their installation pulled in, and a MonToCom.txt made for the check is
# removed. The build and check tools it installs when they are missing
# (dpkg-dev, file, man-db, groff-base, lintian, devscripts) stay, as any
# tool the set-up installs does; it names them. The tests and the demo keep
# using build/bin throughout. Exits non-zero on any failure.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"

PACKAGES="zalko kivser-sim"
# The only lintian errors expected: every file of an add-on package in /opt
# is one, by Debian policy.
ALLOWED_LINTIAN_ERRORS="dir-or-file-in-opt"
# lintian's own remarks on how it was run, not on the packages.
LINTIAN_CHATTER="running with root privileges is not recommended"
OPT_DIR=/opt/kiv-ser
SITE_DIR=/etc/opt/kiv-ser
HISTORY_DIR=/var/opt/kiv-ser
MON_TO_COM="$SITE_DIR/MonToCom.txt"
APT_OPTIONS=(-y -qq -o DPkg::Lock::Timeout=600)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
as_root() { $sudo env DEBIAN_FRONTEND=noninteractive "$@"; }
fail() { echo "package-check: $*" >&2; exit 1; }
step() { echo "=== $*"; }

# dpkg_quietly ARG...: dpkg as root, showing its remarks but the expected ones: it keeps /opt when
# anything else is in it, and says so; a purge after a removal finds nothing
# left to purge, and says so.
dpkg_quietly() {
    local status=0
    as_root dpkg "$@" >"$work/dpkg.out" 2>&1 || status=$?
    grep '^dpkg: ' "$work/dpkg.out" |
        grep -v -e "directory '/opt' not empty so not removed" -e "which isn't installed" >&2 || true
    return "$status"
}
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }

ensure_packages $ZALKO_BUILD_PACKAGES dpkg-dev file man-db groff-base
have_lintian=1
ensure_packages lintian || have_lintian=0
# hardening-check comes with devscripts.
have_hardening_check=1
ensure_packages devscripts || have_hardening_check=0

for p in $PACKAGES; do
    installed "$p" && fail "the package $p is already on this machine; remove it first"
done
for f in "$OPT_DIR/bin" "$HISTORY_DIR" /usr/bin/zalko /usr/bin/zalkoLite /usr/bin/zalkoVerify /usr/bin/kivser-sim; do
    [ -e "$f" ] || [ -L "$f" ] && fail "$f already exists; an installation is in the way"
done

work="$(mktemp -d /tmp/zalko-package-XXXXXX)"
opt_existed=0
[ -d /opt ] && opt_existed=1
# dpkg takes away the directories that the last package in them leaves
# empty, and /opt belongs to no package on a bare system.
restore_opt() {
    [ "$opt_existed" = 1 ] && [ ! -d /opt ] || return 0
    echo "(the purge removed the empty /opt: made again)"
    as_root mkdir -m 755 /opt
}
made_dirs=()
made_mon_to_com=0
pulled=""
cleanup() {
    local status=$?
    set +e
    for p in $PACKAGES; do installed "$p" && dpkg_quietly --purge "$p"; done
    [ -n "$pulled" ] && as_root apt-get purge "${APT_OPTIONS[@]}" $pulled >/dev/null
    restore_opt
    [ "$made_mon_to_com" = 1 ] && as_root rm -f "$MON_TO_COM"
    for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do as_root rmdir "${made_dirs[i]}"; done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

step "building the packages"
build="$ZALKO_TOP/build-release"
rm -f "$build"/*.deb
configure_tree "$build" -DCMAKE_BUILD_TYPE=Release -DZALKO_TESTS=OFF -DZALKO_BENCH=OFF
build_targets "$build" package
debs=()
for p in $PACKAGES; do
    deb="$(ls "$build/${p}_"*.deb)"
    debs+=("$deb")
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
    echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
    if dpkg-deb -c "$deb" | awk '{print $6}' | grep -q '^\./etc/'; then fail "$deb ships files under /etc"; fi
done
dpkg-deb -f "${debs[0]}" Depends | grep -q 'x11-xserver-utils' || fail "zalko does not depend on x11-xserver-utils"
dpkg-deb -f "${debs[0]}" Depends | grep -q 'libxm4' || fail "zalko does not depend on the Motif library"
version="$(dpkg-deb -f "${debs[0]}" Version)"
[ "$(dpkg-deb -f "${debs[1]}" Version)" = "$version" ] || fail "the two packages differ in version"

step "hardening"
if [ "$have_hardening_check" = 1 ]; then
    for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
    # Control flow protection is not among the flags dpkg-buildflags gives
    # on every release: not asked for.
    hardening-check --nocfprotection "$work/unpacked$OPT_DIR"/bin/* ||
        fail "a program lacks a hardening feature"
else
    echo "hardening-check (devscripts) cannot be installed here: skipped"
fi

step "manual pages: groff -ww and man --warnings"
for page in "$build"/man/*.1.gz; do
    warnings="$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

if [ "$have_lintian" = 1 ]; then
    step "lintian"
    lintian --tag-display-limit 0 -I --pedantic "${debs[@]}" >"$work/lintian.txt" 2>&1 || true
    grep -E '^[EWIPX]: ' "$work/lintian.txt" | awk '{print $1, $2, $3}' | sort | uniq -c
    # Every tag but the /opt layout's error counts: warnings, information and
    # pedantic remarks included.
    unexpected="$(grep -vF "$LINTIAN_CHATTER" "$work/lintian.txt" |
        awk '$1 != "E:" || $3 != "'"$ALLOWED_LINTIAN_ERRORS"'"' || true)"
    [ -z "$unexpected" ] || fail "lintian: $unexpected"
else
    echo "lintian cannot be installed here: skipped"
fi

step "site files before installation"
dir=""
for part in etc opt kiv-ser; do
    dir="$dir/$part"
    [ -d "$dir" ] && continue
    as_root mkdir "$dir"
    made_dirs+=("$dir")
done
if [ ! -e "$MON_TO_COM" ]; then
    # Trailing blanks and no final line feed: any rewrite would show.
    printf '# kept by the site \n0, ttyS0 \n1, N ' | as_root tee "$MON_TO_COM" >/dev/null
    made_mon_to_com=1
fi
site_sums() { as_root find "$SITE_DIR" -type f -exec sha256sum {} + | sort; }
site_sums >"$work/site.before"
cp "$MON_TO_COM" "$work/MonToCom.before"
cat "$work/site.before"
site_untouched() {
    cmp "$MON_TO_COM" "$work/MonToCom.before" || fail "$MON_TO_COM changed $1"
    site_sums | diff "$work/site.before" - || fail "files under $SITE_DIR changed $1"
}

step "installing"
# What apt installs besides the two packages is purged again at the end.
if ! as_root apt-get -s install "${debs[@]}" >"$work/plan.txt" 2>&1; then
    as_root apt-get update -qq
    as_root apt-get -s install "${debs[@]}" >"$work/plan.txt"
fi
pulled="$(awk '$1 == "Inst" && $3 !~ /^\[/ {print $2}' "$work/plan.txt" | grep -vxF -e zalko -e kivser-sim | tr '\n' ' ' || true)"
echo "pulled in: ${pulled:-nothing}"
as_root apt-get install "${APT_OPTIONS[@]}" "${debs[@]}" >/dev/null
site_untouched "by the installation"

[ -d "$HISTORY_DIR" ] || fail "the installation did not make $HISTORY_DIR"
# What a calibration would have added: the removal must keep it.
echo "2026-12-01T09:30:00Z calibrated video=0 touchscreen=ttyS0 by=zalko" | as_root tee "$HISTORY_DIR/history.txt" >/dev/null
echo "$HISTORY_DIR: made by the installation"

step "installed commands"
for program in zalko zalkoLite zalkoVerify kivser-sim; do
    found="$(env -i HOME="$HOME" sh -lc "command -v $program")" || fail "$program is not on a login shell's PATH"
    [ "$(readlink -f "$found")" = "$OPT_DIR/bin/$program" ] || fail "$found does not lead to $OPT_DIR/bin/$program"
    echo "$program: $found -> $OPT_DIR/bin/$program"
done
# The lite utility syncs the recorded resolution before it reads its command
# line: a private root with a recorded resolution and no display keep it
# from touching the site's config.txt.
private="$work/root"
mkdir -p "$private/etc/opt/kiv-ser"
printf 'Resolution_X=1280\nResolution_Y=1024\n' >"$private/etc/opt/kiv-ser/config.txt"
for program in zalko zalkoLite; do
    env -u DISPLAY KIVSER_ROOT="$private" "$program" --help >"$work/$program.help" 2>"$work/$program.err" ||
        fail "$program --help exited with status $?"
    cmp "$work/$program.help" "$ZALKO_TOP/tests/expected/usage_$program.txt" ||
        fail "$program --help does not print its usage text"
done
status=0
kivser-sim 2>"$work/sim.err" || status=$?
[ "$status" = 2 ] && grep -q '^usage: kivser-sim' "$work/sim.err" || fail "kivser-sim without options: status $status"
[ "$(kivser-sim --version)" = "kivser-sim $version" ] || fail "kivser-sim --version is not the packages' $version"
[ "$(zalkoVerify --version)" = "zalkoVerify $version" ] || fail "zalkoVerify --version is not the packages' $version"
echo "zalko --help, zalkoLite --help, kivser-sim, kivser-sim --version, zalkoVerify --version: as built"

step "manual pages through man"
for program in zalko zalkoLite zalkoVerify kivser-sim; do
    # Where dpkg is told to drop /usr/share/man, the page is still found
    # through a PATH that holds the programs' own directory.
    if found="$(man -w "$program" 2>/dev/null)"; then :; else
        found="$(PATH="$OPT_DIR/bin:$PATH" man -w "$program")" || fail "man -w $program finds nothing"
        echo "(/usr/share/man excluded here: found through PATH=$OPT_DIR/bin)"
    fi
    [ "$(readlink -f "$found")" = "$OPT_DIR/share/man/man1/$program.1.gz" ] ||
        fail "man -w $program gives $found"
    echo "man -w $program: $found"
done
warnings="$(MANWIDTH=80 PATH="$OPT_DIR/bin:$PATH" man --warnings=w zalko 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man zalko: $warnings"
# whatis reads mandb's index, which dpkg's trigger for man-db brings up to
# date; the two utilities' NAME lines tell them apart.
as_root mandb -q 2>/dev/null || true
whatis -l zalko zalkoLite | tee "$work/whatis.txt"
[ "$(grep -c '^zalko (1) *- calibrate .*dialog$' "$work/whatis.txt")" = 1 ] || fail "whatis zalko: no NAME line of its own"
[ "$(grep -c '^zalkoLite (1) *- calibrate .*Xinerama only$' "$work/whatis.txt")" = 1 ] ||
    fail "whatis zalkoLite: no NAME line of its own"

step "removal and purge"
dpkg_quietly --remove $PACKAGES
site_untouched "by the removal"
for f in "$OPT_DIR/bin/zalko" "$OPT_DIR/bin/zalkoLite" /usr/bin/zalko "$OPT_DIR/bin/kivser-sim"; do
    [ -e "$f" ] || [ -L "$f" ] && fail "$f is left after the removal"
done
[ -f "$HISTORY_DIR/history.txt" ] || fail "the removal took the history in $HISTORY_DIR"
echo "$HISTORY_DIR/history.txt: left by the removal"
# The simulator's package has no configuration files: the removal has
# already taken it off dpkg's books, and the purge only says so. The
# utilities' purge takes the history.
dpkg_quietly --purge $PACKAGES
site_untouched "by the purge"
restore_opt
for p in $PACKAGES; do installed "$p" && fail "$p is still known to dpkg after the purge"; done
[ -e "$OPT_DIR" ] && fail "$OPT_DIR is left after the purge"
[ -e "$HISTORY_DIR" ] && fail "$HISTORY_DIR is left after the purge"
echo "$HISTORY_DIR: taken by the purge"
echo "$MON_TO_COM and everything under $SITE_DIR: unchanged"
echo "package-check: all checks passed; the project's packages are purged"
