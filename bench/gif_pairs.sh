#!/bin/bash
# Two capture tools making the same GIFs: the size of each file, and their
# wall times in turn (A B A B ...), with the median, min and max of the
# pairs' ratios.
#   bench/gif_pairs.sh NEW_CAPTURE OLD_CAPTURE [RUNS]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 NEW_CAPTURE OLD_CAPTURE [RUNS]" >&2; exit 2; }
new=$1 old=$2 runs=${3:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
clip() {
    local name=$1; shift
    "$new" -q --force "$@" "$dir/new.gif"
    "$old" -q --force "$@" "$dir/old.gif"
    echo "== $name ($*): new $(stat -c %s "$dir/new.gif") bytes, old $(stat -c %s "$dir/old.gif") bytes"
    local ratios=() i a b
    for ((i = 0; i < runs; i++)); do
        a=$(seconds "$new" -q --force "$@" "$dir/new.gif")
        b=$(seconds "$old" -q --force "$@" "$dir/old.gif")
        echo "   pair $((i + 1)): new ${a} s, old ${b} s"
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }')")
    done
    printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
        printf "   new/old wall: median %.3f (min %.3f, max %.3f) of %d pairs\n",
            (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[1], r[NR], NR }'
}
clip "title fire, 960x800" -ss 30 -t 5
clip "text pages, 960x800" -t 5
clip "0:20-0:30, 960x800" -ss 20 -t 10
clip "title fire, 640x400" -ss 30 -t 5 --no-aspect
