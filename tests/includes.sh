#!/usr/bin/env bash
# Checks that the includes of each folder named form no loop: a .h and its
# .cpp count as one module, which includes what either of them includes.
#
#   includes.sh SOURCE_ROOT FOLDER...
set -euo pipefail

root=$1
shift
cd "$root"
pairs=$(
    for folder in "$@"; do
        find "$folder" -name '*.h' -o -name '*.cpp' | sort | while read -r file; do
            module=${file%.*}
            sed -n 's|^#include "\('"$folder"'/.*\)\.h".*|\1|p' "$file" | while read -r included; do
                [ "$included" != "$module" ] && echo "$module $included"
            done
        done
    done
)
if ! loops=$(tsort <<<"$pairs" 2>&1 >/dev/null) || [ -n "$loops" ]; then
    echo "includes that go round in a loop:"
    echo "$loops"
    exit 1
fi
