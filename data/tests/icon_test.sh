#!/usr/bin/env bash
# pm_make_icon on a hand-made frame: the square it cuts out and the
# area-weighted means it scales to, worked out by hand.
#   icon_test.sh PM_MAKE_ICON
. "$(dirname "$0")/lib.sh"
make_icon=$1
need convert

# A 4x4 frame, 250 everywhere except the 2x2 square at (1,1), whose red
# components are 0 100 / 200 255 and whose green and blue are 10 and 20.
{
    for y in 0 1 2 3; do
        for x in 0 1 2 3; do
            case $y$x in
            11) printf '\000\012\024' ;;
            12) printf '\144\012\024' ;;
            21) printf '\310\012\024' ;;
            22) printf '\377\012\024' ;;
            *) printf '\372\372\372' ;;
            esac
        done
    done
} >"$scratch/frame.rgb"

# The icon's pixels as "R,G,B" words, row by row.
pixels() {
    convert "$1" -depth 8 rgb:- | od -An -tu1 -v | tr -s ' \n' ' ' |
        awk '{ for (i = 1; i <= NF; i += 3) printf "%s%s,%s,%s", (i > 1 ? " " : ""), $i, $(i+1), $(i+2); print "" }'
}

# size | expected pixels. One pixel: the mean of all four, 138.75. Three:
# each output cell covers 2/3 of a source pixel; the edges take one source
# pixel, the middles two halves, the centre four quarters (.5 rounds up).
while IFS='|' read -r size want; do
    "$make_icon" "$scratch/frame.rgb" 4 4 1 1 2 "$size" "$scratch/icon.png" || { fail "size $size: pm_make_icon failed"; continue; }
    got=$(pixels "$scratch/icon.png")
    [ "$got" = "$want" ] || fail "size $size: got '$got', want '$want'"
done <<'CASES'
1|139,10,20
2|0,10,20 100,10,20 200,10,20 255,10,20
3|0,10,20 50,10,20 100,10,20 100,10,20 139,10,20 178,10,20 200,10,20 228,10,20 255,10,20
CASES

# A square that leaves the frame and a frame file that is too short are
# refused, and no icon is left behind.
rm -f "$scratch/icon.png"
status=0
"$make_icon" "$scratch/frame.rgb" 4 4 3 1 2 8 "$scratch/icon.png" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "square outside the frame: status $status, want 2"
head -c 20 "$scratch/frame.rgb" >"$scratch/short.rgb"
status=0
"$make_icon" "$scratch/short.rgb" 4 4 1 1 2 8 "$scratch/icon.png" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "short frame: status $status, want 1"
[ ! -e "$scratch/icon.png" ] || fail "a refused run left an icon"
finish
