#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
#   ./scripts/test.sh             normal build in build/
#   ./scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# Exits non-zero on any failure.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options --sanitize -- "$@"

dir="$ZALKO_TOP/build"
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    dir="$ZALKO_TOP/build-sanitize"
    sanitize=ON
fi

ensure_packages
cmake -S "$ZALKO_TOP" -B "$dir" -DZALKO_TESTS=ON -DZALKO_SANITIZE="$sanitize" >/dev/null
build_tree "$dir"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
