#!/usr/bin/env bash
# usage: ./scripts/test.sh [--sanitize]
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
for arg in "$@"; do
    case "$arg" in
        --sanitize) dir="$ZALKO_TOP/build-sanitize"; sanitize=ON ;;
        *) refuse_usage "unexpected argument: $arg" ;;
    esac
done

ensure_packages $ZALKO_TEST_PACKAGES
configure_tree "$dir" -DZALKO_TESTS=ON -DZALKO_SANITIZE="$sanitize"
build_targets "$dir"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
