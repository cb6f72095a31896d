#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
#   ./scripts/test.sh             normal build in build/
#   ./scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# Exits non-zero on any failure.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"

dir="$ZALKO_TOP/build"
options=()
if [ "${1:-}" = "--sanitize" ]; then
    dir="$ZALKO_TOP/build-sanitize"
    options=(-DZALKO_SANITIZE=ON -DZALKO_BENCH=OFF)
fi

ensure_packages
build_tree "$dir" "${options[@]}"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
