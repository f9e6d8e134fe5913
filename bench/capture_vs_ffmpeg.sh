#!/usr/bin/env bash
# The capture tool against ffmpeg alone on the same frames, side by side.
#   bench/capture_vs_ffmpeg.sh [CAPTURE_BINARY]      (build/papermoons-capture by default)
# For each video output the frames the tool hands to ffmpeg are recorded
# first (for FFV1, which the tool encodes in parts side by side, as it
# hands them to a single ffmpeg with --encoders 1): a stand-in named ffmpeg,
# first on PATH, keeps its command line and what comes through the pipe.
# Then, in turn, A B A B, the tool makes the output and the real ffmpeg
# makes it from the recorded frames in a file, with the very same command
# line. Printed: the tool's median time, the reference's median, min and
# max (how much it swings), and the median, min and max of the pairs'
# ratios (RUNS pairs, 3 by default). Raw frames are set against dd moving
# as many bytes through a pipe, a frame a write; the PNG series, which needs
# no ffmpeg, is given as a multiple of real time.
#   RUNS=5 bench/capture_vs_ffmpeg.sh          more runs
#   ONLY=ffv1 bench/capture_vs_ffmpeg.sh       the cases whose name holds ffv1
#   KEEP=dir bench/capture_vs_ffmpeg.sh        leaves the recorded frames and, in
#                                              dir/NAME.capture and dir/NAME.ffmpeg,
#                                              both command lines, one word a line
#   KEEP=dir RUNS=0 bench/capture_vs_ffmpeg.sh only records, for timing elsewhere
# The frames go to TMPDIR (/dev/shm where there is one): up to 2 GB at a time.
set -euo pipefail
capture=$(realpath "${1:-build/papermoons-capture}")
runs=${RUNS:-3}
only=${ONLY:-}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep=${KEEP:-}
[ -z "$keep" ] || mkdir -p "$keep"

# The stand-in: keeps its arguments, one a line, and the frames.
mkdir "$work/bin"
cat >"$work/bin/ffmpeg" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$PM_RECORD.args"
exec cat >"$PM_RECORD.frames"
EOF
chmod +x "$work/bin/ffmpeg"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Wall seconds of one run of a command; its output is thrown away.
seconds() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(now)
    echo "$end - $start" | bc
}
# NAME SHOW_SECONDS A_COMMAND... -- B_COMMAND...: both in turn, A B A B,
# RUNS pairs. Prints A's median time, and the ratio A/B of each pair: its
# median, min and max, which hold while the machine's speed drifts between
# pairs; B's own min and max say how much the reference swings.
compare() {
    local name=$1 show=$2
    shift 2
    local a=() b=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    [ "$runs" -gt 0 ] || return 0
    local ta=() tb=() ratios=() x y
    for _ in $(seq "$runs"); do
        x=$(seconds "${a[@]}")
        y=$(seconds "${b[@]}")
        ta+=("$x")
        tb+=("$y")
        ratios+=("$(echo "$x / $y" | bc -l)")
    done
    local ma mb rmed rmin rmax bmin bmax
    ma=$(printf '%s\n' "${ta[@]}" | median)
    mb=$(printf '%s\n' "${tb[@]}" | median)
    bmin=$(printf '%s\n' "${tb[@]}" | sort -g | head -1)
    bmax=$(printf '%s\n' "${tb[@]}" | sort -g | tail -1)
    rmed=$(printf '%s\n' "${ratios[@]}" | median)
    rmin=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
    rmax=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
    awk -v n="$name" -v a="$ma" -v b="$mb" -v s="$show" -v r="$rmed" -v r0="$rmin" -v r1="$rmax" \
        -v b0="$bmin" -v b1="$bmax" 'BEGIN {
        printf "%-16s %7.2f s %6.2fx real time   alone %7.2f s (%.2f-%.2f)   ratio %.3f (%.3f-%.3f)\n",
            n, a, s / a, b, b0, b1, r, r0, r1 }'
}
wanted() { [ -z "$only" ] || [[ $1 == *"$only"* ]]; }

# NAME OUTPUT SHOW_SECONDS OPTIONS...: a video output against ffmpeg alone.
video() {
    local name=$1 output=$2 show=$3
    shift 3
    wanted "$name" || return 0
    local record=$work/$name
    # FFV1 is encoded in parts by several ffmpegs at once; the frames are
    # recorded as one ffmpeg takes them, for ffmpeg alone.
    local one=()
    [[ $name != ffv1* ]] || one=(--encoders 1)
    # The stand-in writes no video: the tool says so where it counts the
    # packets of what ffmpeg wrote (FFV1), once every frame went through.
    PATH="$work/bin:$PATH" PM_RECORD="$record" "$capture" -q -y "${one[@]}" "$@" "$work/record.$output" \
        2>"$work/record.err" || grep -q "holds 0 of its" "$work/record.err" || {
        cat "$work/record.err" >&2
        exit 1
    }
    rm -f "$work/record.$output"
    # The same command line, reading the frames from the file and writing
    # another output.
    local args=(ffmpeg) arg
    while IFS= read -r arg; do
        case "$arg" in
        pipe:0) arg=$record.frames ;;
        file:*) arg=file:$work/alone.$output ;;
        esac
        args+=("$arg")
    done <"$record.args"
    if [ -n "$keep" ]; then
        printf '%s\n' "$capture" -q -y "$@" "$keep/tool.$output" >"$keep/$name.capture"
        printf '%s\n' "${args[@]}" >"$keep/$name.ffmpeg"
        cp "$record.frames" "$keep/$name.frames"
        sed -i -e "s|^$record.frames\$|$keep/$name.frames|" -e "s|^file:.*|file:$keep/alone.$output|" \
            "$keep/$name.ffmpeg"
    fi
    compare "$name" "$show" "$capture" -q -y "$@" "$work/tool.$output" -- "${args[@]}"
    rm -f "$record.frames" "$work/tool.$output" "$work/alone.$output"
}

echo "papermoons-capture against ffmpeg alone on the same frames ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
video h264 show.mp4 10 -ss 20 -t 10
video h264-lossless show.mp4 5 -ss 20 -t 5 --lossless
video vp9 show.webm 10 -ss 20 -t 10
video ffv1 show.mkv 10 -ss 20 -t 10
video ffv1-3200x2400 show.mkv 20 -t 20 -s 3200x2400
# GIF is written without ffmpeg: bench/gif_pairs.sh sets it against another build.

# The whole show through a pipe, against dd moving as many bytes a frame at
# a time (its min and max say how much that swings on a busy machine).
if wanted raw && [ "$runs" -gt 0 ]; then
    bytes=$("$capture" -q - | wc -c)
    frame=$((320 * 200 * 3))
    show=$(echo "$bytes / ($frame * 70)" | bc -l)
    compare raw-pipe "$show" sh -c "'$capture' -q - | cat >/dev/null" -- \
        sh -c "dd if=/dev/zero bs=$frame count=$((bytes / frame)) status=none | cat >/dev/null"
fi

# The whole show as a PNG series at the default size.
if wanted png && [ "$runs" -gt 0 ]; then
    mkdir "$work/png"
    times=()
    for _ in $(seq "$runs"); do
        times+=("$(seconds "$capture" -q -y "$work/png/%05d.png")")
    done
    t=$(printf '%s\n' "${times[@]}" | median)
    frames=$(find "$work/png" -name '*.png' | wc -l)
    awk -v t="$t" -v f="$frames" 'BEGIN { printf "%-28s %8.2f s  %6.2fx real time   (%d frames)\n", "png-series", t, f / 70 / t, f }'
fi
