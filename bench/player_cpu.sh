#!/usr/bin/env bash
# Measures the window player under Xvfb at its default window size (a
# 1920x1080 screen gives 1280x960): CPU use over the first SECONDS (120 by
# default), peak resident size and the time to the first frame on screen.
# Run after ./build.sh test:  bench/player_cpu.sh [SECONDS]   (PLAYER=path measures another build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
probe=build/bench/player_probe
player=${PLAYER:-build/papermoons}
[ -x "$probe" ] || { echo "player_cpu.sh: build first ($probe is missing)" >&2; exit 1; }

fifo=$(mktemp -u)
mkfifo "$fifo"
# -retro: the probe sees the first frame against the patterned root.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -retro 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 30 number <"$fifo" || { echo "player_cpu.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$number "$probe" "$player" "$seconds"
