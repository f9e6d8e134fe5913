#!/usr/bin/env bash
# The whole show from two builds of papermoons-capture, compared frame for
# frame: neither the optimisation level nor the sanitizers may change one.
#   same_frames.sh PLAIN_CAPTURE OTHER_CAPTURE
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/plain" "$dir/other"
"$1" -q - >"$dir/plain" &
plain=$!
"$2" -q - >"$dir/other" &
other=$!
difference=$(cmp "$dir/plain" "$dir/other" 2>&1)
same=$?
wait $plain
plain_status=$?
wait $other
other_status=$?
if [ $same -ne 0 ]; then
    byte=$(printf '%s\n' "$difference" | sed -n 's/.* byte \([0-9]*\).*/\1/p')
    if [ -n "$byte" ]; then
        echo "frame $(((byte - 1) / 192000 + 1)) differs: $difference"
    else
        echo "$difference"
    fi
    exit 1
fi
if [ $plain_status -ne 0 ] || [ $other_status -ne 0 ]; then
    echo "a capture failed: status $plain_status and $other_status"
    exit 1
fi
echo "the same frames"
