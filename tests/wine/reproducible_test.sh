#!/usr/bin/env bash
# Two Windows builds give the same bytes: a second build of a fresh copy of
# the tree, in another folder, later, in another time zone, locale and umask
# and with another number of jobs, makes every program, the zip and the
# installer byte for byte as the first.
#   reproducible_test.sh SOURCE_DIR WINDOWS_BUILD WORK_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
first=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work/copy of the tree"
tree="$work/copy of the tree"

# The files of the tree as git knows them, or without git everything but
# build folders.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    tar -C "$source" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
        --exclude=./tests/web/node_modules -cf - . | tar -xf - -C "$tree"
fi

jobs=$(($(nproc) / 2))
((jobs > 0)) || jobs=1
export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
umask 0002
second=$work/build
if ! { cmake -S "$tree" -B "$second" -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=OFF && cmake --build "$second" -j "$jobs"; } >"$work/build.log" 2>&1; then
    tail -30 "$work/build.log"
    echo "FAIL: the second Windows build failed (whole log: $work/build.log)"
    exit 1
fi

failures=0
(cd "$first" && ls PaperMoons-*-windows-x64.zip PaperMoons-*-windows-x64.msi) >"$work/packed"
[ "$(wc -l <"$work/packed")" = 2 ] || { echo "FAIL: the first build holds: $(tr '\n' ' ' <"$work/packed")"; exit 1; }
for file in platform/win32/papermoons.exe platform/win32/papermoons.scr papermoons-capture.exe $(cat "$work/packed"); do
    if ! cmp -s "$first/$file" "$second/$file"; then
        echo "FAIL: $file differs between the two builds ($(cmp -l "$first/$file" "$second/$file" 2>&1 | wc -l || true) bytes)"
        cmp -l "$first/$file" "$second/$file" 2>&1 | head -5 || true
        failures=$((failures + 1))
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "$failures file(s) differ"
    exit 1
fi
rm -rf "$work"
echo "both Windows builds made the same bytes"
