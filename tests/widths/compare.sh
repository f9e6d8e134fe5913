#!/usr/bin/env bash
# Builds the capture tool with long double as plain double and as 128-bit
# quad (GCC on x86-64 has both), and checks that the whole show's raw frames
# are byte for byte those of the normal build, whose long double is x87's
# 80 bits: a port to a platform with either width shows the same frames.
#   tests/widths/compare.sh NORMAL_CAPTURE_BINARY
set -euo pipefail
cd "$(dirname "$0")/../.."
normal=$1
jobs=$(nproc)
frame_bytes=$((320 * 200 * 3))
status=0
for width in 64 128; do
    dir=build-long-double-$width
    echo "long double of $width bits: building the capture tool in $dir, then comparing the whole show's frames"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=OFF -DCMAKE_CXX_FLAGS="-mlong-double-$width" >/dev/null
    cmake --build "$dir" -j "$jobs" --target papermoons-capture >/dev/null
    # cmp names the first differing byte, or that one stream ended first.
    if out=$(cmp <("$normal" -q -) <("$dir/papermoons-capture" -q -) 2>&1); then
        bytes=$("$normal" -q - | wc -c)
        echo "long double of $width bits: all $((bytes / frame_bytes)) frames identical"
    else
        byte=$(sed -n 's/.* byte \([0-9]*\).*/\1/p' <<<"$out")
        echo "long double of $width bits: frames differ: $out${byte:+ (frame $(((byte - 1) / frame_bytes + 1)))}" >&2
        status=1
    fi
done
exit $status
