#!/usr/bin/env bash
# Speed and picture quality of the capture tool's lossy video outputs.
#   bench/encoder_quality.sh [CAPTURE_BINARY] [RANGE OPTIONS...]
# For each lossy output (H.264 in mp4, VP9 in webm) at the default size, over
# the given range of the show (the whole show by default): the wall time, the
# speed as a multiple of real time, and the PSNR in RGB against the exact
# frames (a lossless FFV1 capture of the same range), average and worst frame.
set -euo pipefail
capture=${1:-build/papermoons-capture}
shift || true
range=("$@")
# Extra options for each format, from the environment: MP4_OPTIONS="--crf 16".
read -r -a MP4_OPTIONS <<<"${MP4_OPTIONS:-}"
read -r -a WEBM_OPTIONS <<<"${WEBM_OPTIONS:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$capture" -q "${range[@]}" "$work/ref.mkv"
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/ref.mkv")

measure() {
    local name=$1
    shift
    local start end
    start=$(date +%s.%N)
    "$capture" -q "$@" "${range[@]}" "$work/$name"
    end=$(date +%s.%N)
    # Decode to RGB as players do (BT.709, studio range) and compare frame n
    # with frame n (the two files count time differently); ffmpeg
    # reports the PSNR of the whole clip (average) and of its worst frame (min).
    ffmpeg -nostats -i "$work/$name" -i "$work/ref.mkv" -lavfi \
        "[0]setpts=N/FRAME_RATE/TB,scale=in_color_matrix=bt709:in_range=tv,format=rgb24[a];[1]setpts=N/FRAME_RATE/TB,format=rgb24[b];[a][b]psnr" \
        -f null - 2>&1 | grep -o 'average:[0-9.inf]* min:[0-9.inf]*' |
        awk -v name="$name $*" -v wall="$(echo "$end - $start" | bc)" -v show="$seconds" '
            { split($1, a, ":"); split($2, m, ":");
              printf "%-24s %7.1f s  %5.2fx real time  PSNR %s dB, worst frame %s dB\n",
                     name, wall, show / wall, a[2], m[2] }'
    rm -f "$work/$name"
}

measure show.mp4 "${MP4_OPTIONS[@]}"
measure show.webm "${WEBM_OPTIONS[@]}"
