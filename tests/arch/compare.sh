#!/usr/bin/env bash
# The whole show's raw frames from a build for another architecture, run by
# its emulator, against the native capture tool's, compared by a hash of
# every frame: which frames differ, how many, and whether one stream ends
# early.
#   tests/arch/compare.sh NAME NATIVE_CAPTURE COMMAND [ARG ...]
set -uo pipefail
name=$1
native=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One line per frame: its size in bytes and its MD5.
hashes() {
    ffmpeg -nostdin -v error -f rawvideo -pixel_format rgb24 -video_size 320x200 -framerate 70 -i - \
        -c copy -f framemd5 - | awk -F', *' '!/^#/ { print $5, $6 }'
}
("$native" -q - | hashes >"$dir/native") &
native_pid=$!
("$@" | hashes >"$dir/other") &
other_pid=$!
wait $native_pid
native_status=$?
wait $other_pid
other_status=$?
if [ $native_status -ne 0 ]; then
    echo "$name: the native capture failed (status $native_status)" >&2
    exit 1
fi
if [ $other_status -ne 0 ]; then
    written=$(wc -l <"$dir/other")
    echo "$name: the show failed (status $other_status) after $written frame$([ "$written" -eq 1 ] || echo s)" >&2
    exit 1
fi

# Frame k is on show from (k - 1) / 70 s.
awk -v name="$name" '
    function frames(n) { return n (n == 1 ? " frame" : " frames") }
    function at(k, s) { s = (k - 1) / 70; return sprintf("%d:%05.2f", int(s / 60), s - 60 * int(s / 60)) }
    FILENAME == ARGV[1] { native[FNR] = $0; count = FNR; next }
    { others = FNR; if (FNR > count || $0 != native[FNR]) { if (!first) first = FNR; ++differ } }
    END {
        if (count == 0) { print name ": the native capture wrote no frame" > "/dev/stderr"; exit 1 }
        if (others != count)
            print name ": " frames(others) " where the native capture has " count > "/dev/stderr"
        if (differ)
            print name ": " differ " of " frames(others) (differ == 1 ? " differs" : " differ") ", the first frame " first " at " at(first) \
                > "/dev/stderr"
        if (others != count || differ) exit 1
        print name ": all " count " frames identical to the native capture'"'"'s"
    }' "$dir/native" "$dir/other"
