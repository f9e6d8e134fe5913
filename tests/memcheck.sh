#!/usr/bin/env bash
# papermoons-capture under valgrind's memcheck, a short range of the title
# fire to a raw file, to standard output and to PNG frames: no error allowed.
#   memcheck.sh CAPTURE
set -u
if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (./build.sh test installs it)"
    exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/f"
status=0
for output in out.rgb - f/%03d.png; do
    if ! (cd "$dir" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect "$1" -q -ss 29.8 -t 0.2 "$output" >/dev/null); then
        echo "memcheck found errors capturing to $output"
        status=1
    fi
done
[ "$(ls "$dir/f" | wc -l)" -eq 14 ] || { echo "expected 14 PNG frames"; status=1; }
[ "$(stat -c %s "$dir/out.rgb")" -eq $((14 * 192000)) ] || { echo "expected 14 raw frames"; status=1; }
exit $status
