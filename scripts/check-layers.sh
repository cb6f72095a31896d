#!/usr/bin/env bash
# usage: ./scripts/check-layers.sh
# Checks that the shared units keep their layers: a file in a folder of
# common/ includes only its own folder's headers and those of the folders
# below it, in the order common/CMakeLists.txt adds them, and names the
# folder in every include of a shared header. Prints each offending
# include as FILE:LINE and exits 1; exits 0 when there is none.
set -euo pipefail
ZALKO_TOP="$(cd "$(dirname "$0")/.." && pwd)"
. "$ZALKO_TOP/scripts/setup.sh"
check_options -- "$@"
[ "$#" -eq 0 ] || { echo "$(basename "$0"): unexpected argument: $1" >&2; exit 2; }

cd "$ZALKO_TOP/common"
layers="$(sed -n 's/^add_subdirectory(\([a-z_]*\))$/\1/p' CMakeLists.txt)"
[ -n "$layers" ] || { echo "check-layers: no layers in common/CMakeLists.txt" >&2; exit 1; }

# Every include of a shared header, as "file:line:rank of the file:included path".
ranked_includes() {
    local rank=0 layer
    for layer in $layers; do
        grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$layer"/*.h "$layer"/*.cpp 2>/dev/null |
            sed "s/^\([^:]*:[0-9]*\):.*\"\(.*\)\".*/\1:$rank:\2/"
        rank=$((rank + 1))
    done
}

ranked_includes | awk -F: -v layers="$layers" -v shared="$(ls */*.h | tr '\n' ' ')" '
    BEGIN {
        n = split(layers, order, /[[:space:]]+/)
        for (i = 1; i <= n; i++) rank[order[i]] = i - 1
        split(shared, headers, " ")
        for (i in headers) { name = headers[i]; sub(/.*\//, "", name); sharedName[name] = headers[i] }
    }
    {
        where = "common/" $1 ":" $2; path = $4
        if (index(path, "/") == 0) {
            if (path in sharedName) { print where ": include \"" path "\" without its folder (\"" sharedName[path] "\")"; bad = 1 }
            next
        }
        folder = path; sub(/\/.*/, "", folder)
        if ((folder in rank) && rank[folder] > $3) {
            print where ": includes \"" path "\" from a higher layer"; bad = 1
        }
    }
    END { exit bad }'
