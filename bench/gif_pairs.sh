#!/bin/bash
# Two capture tools making the same GIFs: the size of each file, and their
# wall times in turn (A B A B ..., farm-bench --vs), the ratio of each pair.
#   bench/gif_pairs.sh NEW_CAPTURE OLD_CAPTURE [RUNS]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 NEW_CAPTURE OLD_CAPTURE [RUNS]" >&2; exit 2; }
new=$1 old=$2 runs=${3:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
clip() {
    local name=$1; shift
    "$new" -q --force "$@" "$dir/new.gif"
    "$old" -q --force "$@" "$dir/old.gif"
    echo "== $name ($*): new $(stat -c %s "$dir/new.gif") bytes, old $(stat -c %s "$dir/old.gif") bytes"
    farm-bench -n "$runs" --timeout 600 --vs "$old -q --force $* $dir/old.gif" -- "$new" -q --force "$@" "$dir/new.gif"
}
clip "title fire, 960x800" -ss 30 -t 5
clip "text pages, 960x800" -t 5
clip "0:20-0:30, 960x800" -ss 20 -t 10
clip "title fire, 640x400" -ss 30 -t 5 --no-aspect
