#!/usr/bin/env bash
# usage: ./scripts/fuzz.sh [SECONDS]
# Builds the fuzz targets with clang under ASan and UBSan (build-fuzz/, apart
# from the g++ build) and runs each for SECONDS (default 60), starting from
# its committed seed corpus in tests/fuzz/corpus/<target>/.
# New inputs go to build-fuzz/corpus/<target>/; an input that breaks a
# target is kept in build-fuzz/findings/<target>/ and the script fails.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"

[ "$#" -le 1 ] || refuse_usage "one argument at most: SECONDS"
seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]* | 0*) refuse_usage "SECONDS must be a whole number above 0: $seconds" ;;
esac
dir="$ZALKO_TOP/build-fuzz"
seeds="$ZALKO_TOP/tests/fuzz/corpus"

ensure_packages $ZALKO_FUZZ_PACKAGES
CC=clang CXX=clang++ configure_tree "$dir" -DZALKO_FUZZ=ON -DZALKO_TESTS=OFF -DZALKO_BENCH=OFF
build_targets "$dir" fuzz_targets

failed=""
for source in "$ZALKO_TOP"/tests/fuzz/fuzz_*.cpp; do
    target="$(basename "$source" .cpp)"
    mkdir -p "$dir/corpus/$target" "$dir/findings/$target"
    # A target whose inputs run longer than libFuzzer's default names its
    # limit in a "fuzz-max-len: N" line of its source.
    limit=()
    max_len="$(sed -n 's|^// fuzz-max-len: \([0-9][0-9]*\).*|\1|p' "$source" | head -n 1)"
    if [ -n "$max_len" ]; then limit=(-max_len="$max_len"); fi
    echo "=== $target: ${seconds}s"
    # The first corpus directory takes what the run finds; the seeds stay as
    # committed.
    if ! "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${limit[@]}" \
        -artifact_prefix="$dir/findings/$target/" "$dir/corpus/$target" "$seeds/$target" \
        2>"$dir/findings/$target.log"; then
        tail -n 40 "$dir/findings/$target.log"
        failed="$failed $target"
    else
        grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$dir/findings/$target.log" || true
    fi
done
if [ -n "$failed" ]; then
    echo "Fuzzing found faults in:$failed (inputs in $dir/findings/)"
    exit 1
fi
