#!/bin/sh
# Writes frame N (from 0) of the show's raw frames, 320x200 RGB24, to OUT:
#   one_frame.sh SHOW_FRAMES N OUT
# SHOW_FRAMES writes every frame of the show on its standard output and
# ends, by SIGPIPE, once the frame is read.
set -eu
bytes=192000
"$1" 2>/dev/null | tail -c "+$(($2 * bytes + 1))" 2>/dev/null | head -c "$bytes" >"$3.part"
if [ "$(wc -c <"$3.part")" -ne "$bytes" ]; then
    rm -f "$3.part"
    echo "$1 wrote no frame $2" >&2
    exit 1
fi
mv "$3.part" "$3"
