#!/usr/bin/env bash
# pm_make_icon on a hand-made frame: the square it cuts out and the
# area-weighted means it scales to, worked out by hand.
#   icon_test.sh PM_MAKE_ICON
. "$(dirname "$0")/lib.sh"
make_icon=$1
need convert icotool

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

# A Windows icon of three sizes: the directory lists them in the order given,
# 32 bits a pixel; the bitmaps hold the pixels worked out above (icotool
# turns their bottom-up rows the right way), and 256 is a PNG whose quarters
# are the square's four pixels.
"$make_icon" "$scratch/frame.rgb" 4 4 1 1 2 2,3,256 "$scratch/icon.ico" || fail "ico: pm_make_icon failed"
want_list=$(for entry in 1:2 2:3 3:256; do
    echo "--icon --index=${entry%:*} --width=${entry#*:} --height=${entry#*:} --bit-depth=32 --palette-size=0"
done)
[ "$(icotool -l "$scratch/icon.ico")" = "$want_list" ] || fail "ico: directory is $(icotool -l "$scratch/icon.ico")"
mkdir "$scratch/ico"
icotool -x -o "$scratch/ico" "$scratch/icon.ico" || fail "ico: icotool cannot extract it"
[ "$(pixels "$scratch/ico/icon_1_2x2x32.png")" = "0,10,20 100,10,20 200,10,20 255,10,20" ] || fail "ico: 2x2 pixels"
[ "$(pixels "$scratch/ico/icon_2_3x3x32.png")" = \
    "0,10,20 50,10,20 100,10,20 100,10,20 139,10,20 178,10,20 200,10,20 228,10,20 255,10,20" ] ||
    fail "ico: 3x3 pixels"
# The third directory entry's offset, and the PNG signature there.
offset=$(od -An -tu4 -j $((6 + 2 * 16 + 12)) -N4 "$scratch/icon.ico" | tr -d ' ')
[ "$(od -An -tx1 -j "$offset" -N8 "$scratch/icon.ico" | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "ico: the 256 image is not stored as PNG"
# Pixels (x, y) at the corners and on both sides of the middle.
corners=$(pixels "$scratch/ico/icon_3_256x256x32.png" | tr ' ' '\n' |
    awk 'BEGIN { split("0,0 255,0 127,127 128,127 127,128 128,128 0,255 255,255", at, " ")
                 for (i in at) { split(at[i], xy, ","); want[xy[2] * 256 + xy[1] + 1] = i } }
         NR in want { got[want[NR]] = $0 }
         END { for (i = 1; i <= 8; i++) printf "%s%s", (i > 1 ? " " : ""), got[i]; print "" }')
[ "$corners" = "0,10,20 100,10,20 0,10,20 100,10,20 200,10,20 255,10,20 200,10,20 255,10,20" ] ||
    fail "ico: 256 pixels at the corners and middle: $corners"

# The header for the window player: 16 colours, two pixels a byte (the left
# one in the high half). The 2x2 square's four colours come back exactly,
# sorted, the other entries black: pixels 0 1 / 2 3 are the bytes 1 and 35.
"$make_icon" "$scratch/frame.rgb" 4 4 1 1 2 2 "$scratch/icon.h" || fail "header: pm_make_icon failed"
grep -qx 'constexpr int ICON_SIZE = 2;' "$scratch/icon.h" || fail "header: size is not 2"
grep -qF 'ICON_PALETTE[16][3] = {{0, 10, 20}, {100, 10, 20}, {200, 10, 20}, {255, 10, 20}, {0, 0, 0},' \
    "$scratch/icon.h" || fail "header: palette is not the square's four colours"
[ "$(tr -d ' \n' <"$scratch/icon.h" | grep -o 'ICON_PIXELS\[2\]={[^}]*}')" = 'ICON_PIXELS[2]={1,35}' ] ||
    fail "header: pixels are not 1, 35"

# More than 16 colours: a 32x32 ramp of 32 greys (8 * column). Each pixel
# gets the palette entry nearest to it, at most 8 away (16 entries for 32
# evenly spaced greys), and the entries differ.
row=
for x in $(seq 0 31); do row+=$(printf '\\%03o' $((8 * x)) $((8 * x)) $((8 * x))); done
for y in $(seq 32); do printf "$row"; done >"$scratch/ramp.rgb"
"$make_icon" "$scratch/ramp.rgb" 32 32 0 0 32 32 "$scratch/ramp.h" || fail "ramp: pm_make_icon failed"
awk -v failures=0 '
    /ICON_PALETTE/ {
        line = $0; sub(/.*= *\{/, "", line); gsub(/[{} ;]/, "", line)
        n = split(line, v, ",")
        for (i = 0; i < 16; i++) grey[i] = v[3 * i + 1]
    }
    /ICON_PIXELS/ { reading = 1; next }
    reading {
        line = $0; gsub(/[ };]/, "", line)
        n = split(line, b, ",")
        for (i = 1; i <= n; i++) if (b[i] != "") { nibble[count++] = int(b[i] / 16); nibble[count++] = b[i] % 16 }
    }
    END {
        for (i = 0; i < 16; i++) for (j = i + 1; j < 16; j++) if (grey[i] == grey[j]) { print "entries " i " and " j " alike"; exit 1 }
        if (count != 1024) { print "pixels: " count; exit 1 }
        for (p = 0; p < 1024; p++) {
            want = 8 * (p % 32); got = grey[nibble[p]]
            d = got - want; if (d < 0) d = -d
            if (d > 8) { print "pixel " p ": " got " for " want; exit 1 }
            for (i = 0; i < 16; i++) { e = grey[i] - want; if (e < 0) e = -e; if (e < d) { print "pixel " p ": not the nearest"; exit 1 } }
        }
    }' "$scratch/ramp.h" || fail "ramp: the header's colours do not fit its pixels"

# A square that leaves the frame and a frame file that is too short are
# refused, and no icon is left behind.
rm -f "$scratch/icon.png" "$scratch/icon.ico"
status=0
"$make_icon" "$scratch/frame.rgb" 4 4 3 1 2 8 "$scratch/icon.png" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "square outside the frame: status $status, want 2"
head -c 20 "$scratch/frame.rgb" >"$scratch/short.rgb"
status=0
"$make_icon" "$scratch/short.rgb" 4 4 1 1 2 8 "$scratch/icon.png" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "short frame: status $status, want 1"
# An icon's image is at most 256 pixels a side, and only an icon file holds
# several sizes.
for refused in "16,257 icon.ico" "16,32 icon.png"; do
    status=0
    "$make_icon" "$scratch/frame.rgb" 4 4 1 1 2 ${refused% *} "$scratch/${refused#* }" 2>/dev/null || status=$?
    [ "$status" = 2 ] || fail "sizes ${refused% *} into ${refused#* }: status $status, want 2"
done
[ ! -e "$scratch/icon.png" ] && [ ! -e "$scratch/icon.ico" ] || fail "a refused run left an icon"
finish
