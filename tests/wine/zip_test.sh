#!/usr/bin/env bash
# The Windows zip's packing (platform/win32/pack_zip.cmake): the programs,
# README.txt and LICENSE.txt in one folder, text with CRLF line ends, every
# entry in name order, dated by the epoch given whatever the time zone, with
# its mode and nothing of the machine (no owner, no extra fields); without a
# LICENSE no zip at all and one line that says why.
#   zip_test.sh WINDOWS_BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
files="$build/platform/win32/papermoons.exe;$build/platform/win32/papermoons.scr;$build/papermoons-capture.exe"
mkdir "$dir/src" "$dir/out"
printf 'MIT License\n\nCopyright (c) The Paper Moons developers\n' >"$dir/src/LICENSE"
# 2001-02-03 04:05:06 UTC
epoch=981173106
pack() {
    TZ=Pacific/Kiritimati cmake -DZIP="$dir/out/PaperMoons-9.8.7-windows-x64.zip" -DSOURCE="$dir/src" \
        -DREADME="$build/platform/win32/README.txt" "-DFILES=$files" -DEPOCH=$epoch \
        -P "$source/platform/win32/pack_zip.cmake"
}
pack >"$dir/log" 2>&1 || fail "packing failed: $(cat "$dir/log")"
zip=$dir/out/PaperMoons-9.8.7-windows-x64.zip
(cd "$dir/out" && cmake -E tar xf PaperMoons-9.8.7-windows-x64.zip) || fail "the zip does not unpack"
# Mode, date (UTC) and name of each entry, in the zip's order.
listing=$(unzip -Z -T "$zip" | awk '$2 == "3.0" { print $1, $7, $8 }')
expected="-rw-r--r-- 20010203.040506 PaperMoons-9.8.7-windows-x64/LICENSE.txt
-rw-r--r-- 20010203.040506 PaperMoons-9.8.7-windows-x64/README.txt
-rwxr-xr-x 20010203.040506 PaperMoons-9.8.7-windows-x64/papermoons-capture.exe
-rwxr-xr-x 20010203.040506 PaperMoons-9.8.7-windows-x64/papermoons.exe
-rwxr-xr-x 20010203.040506 PaperMoons-9.8.7-windows-x64/papermoons.scr"
[ "$listing" = "$expected" ] || fail "zip holds: $listing"
extra=$(unzip -Z -v "$zip" | grep -c 'length of extra field: *0 bytes')
[ "$extra" = 5 ] || fail "$((5 - extra)) entries carry extra fields (owner, times)"
unpacked=$dir/out/PaperMoons-9.8.7-windows-x64
cmp -s "$unpacked/papermoons.exe" "$build/platform/win32/papermoons.exe" || fail "papermoons.exe differs"
[ "$(head -n 1 "$unpacked/LICENSE.txt")" = $'MIT License\r' ] || fail "LICENSE.txt without CRLF"
# Every line of the README ends in CRLF: no LF alone.
lf=$(tr -cd '\n' <"$unpacked/README.txt" | wc -c)
crlf=$(grep -c $'\r$' "$unpacked/README.txt")
[ "$lf" -gt 10 ] && [ "$lf" -eq "$crlf" ] || fail "README.txt: $lf lines, $crlf with CRLF"
grep -q "papermoons.scr /s" "$unpacked/README.txt" || fail "README.txt says nothing of the screensaver"

rm -rf "$dir/out"/* "$dir/src/LICENSE"
pack >"$dir/log" 2>&1 && fail "packed without a LICENSE"
# CMake wraps the message over lines.
message=$(tr -s ' \n' '  ' <"$dir/log")
case $message in
*"no LICENSE at $dir/src/LICENSE: the zip must carry the licence"*) ;;
*) fail "message: $message" ;;
esac
[ -z "$(ls -A "$dir/out")" ] || fail "left behind: $(ls -A "$dir/out")"
echo "the zip holds what it should"
