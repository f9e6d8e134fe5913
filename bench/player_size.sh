#!/usr/bin/env bash
# The window player's size once stripped, against the 80 KiB it is kept to,
# and where its bytes go. The file is its code and read-only data (headers,
# dynamic linking tables, code, constants, unwind tables) and the part that
# is read-only after relocation, which ends on a 4 KiB page boundary, then
# its data and section headers: so it grows by a whole page once the first
# two pass a page boundary.
# Run after a build:  bench/player_size.sh [PLAYER]   (build/papermoons by default)
set -euo pipefail
cd "$(dirname "$0")/.."
player=${1:-build/papermoons}
[ -x "$player" ] || { echo "player_size.sh: build first ($player is missing)" >&2; exit 1; }
limit=81920

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$player"
size=$(stat -c %s "$stripped")

# The first loaded segment's file size and the RELRO segment's size (hex).
read -r code relro < <(readelf -lW "$stripped" |
    awk '$1 == "LOAD" && code == "" { code = $5 } $1 == "GNU_RELRO" { relro = $6 } END { print code, relro }')
code=$((code)) relro=$((relro))
loaded=$((code + relro))
page=$(((loaded + 4095) / 4096 * 4096))
tail=$((size - page))

printf 'stripped %s: %d bytes (limit %d: %d to spare)\n' "$player" "$size" "$limit" $((limit - size))
printf 'code and read-only data %d + read-only after relocation %d = %d, up to the page at %d\n' \
    "$code" "$relro" "$loaded" "$page"
printf '  %d bytes to spare before the next page; data and section headers after it: %d\n' \
    $((page - loaded)) "$tail"
size -A "$stripped" | awk 'NR > 2 && $2 > 0 && $1 != ".bss" && $1 != "Total" { printf "  %-20s %7d\n", $1, $2 }'
[ "$size" -le "$limit" ]
