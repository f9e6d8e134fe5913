#!/usr/bin/env bash
# Bytes and time of the animated pictures (GIF, WebP, APNG) for two clips of
# the show, at the default size (960x800) and at the show's own 320x200:
#   bench/animated_sizes.sh [CAPTURE_BINARY]
# The clips: 5 s of the title fire (from 30 s) and the first 5 s (its pages
# of text, where many frames repeat), each at 25 frames per second.
set -euo pipefail
capture=${1:-build/papermoons-capture}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-12s %-9s %-5s %12s %8s\n' clip size type bytes seconds
for clip in "fire 30" "start 0"; do
    read -r name from <<<"$clip"
    for size in 960x800 320x200; do
        for type in gif webp apng; do
            start=$(date +%s.%N)
            "$capture" -q -ss "$from" -t 5 -s "$size" "$work/clip.$type"
            end=$(date +%s.%N)
            printf '%-12s %-9s %-5s %12d %8.1f\n' "$name" "$size" "$type" "$(stat -c %s "$work/clip.$type")" \
                "$(echo "$end - $start" | bc)"
            rm -f "$work/clip.$type"
        done
    done
done
