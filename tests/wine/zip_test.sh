#!/usr/bin/env bash
# The Windows zip's packing (platform/win32/pack_zip.cmake): the programs,
# README.txt and LICENSE in one folder, text with CRLF line ends; without a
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
pack() {
    cmake -DZIP="$dir/out/PaperMoons-9.8.7-windows-x64.zip" -DSOURCE="$dir/src" \
        -DREADME="$build/platform/win32/README.txt" "-DFILES=$files" -P "$source/platform/win32/pack_zip.cmake"
}
pack >"$dir/log" 2>&1 || fail "packing failed: $(cat "$dir/log")"
(cd "$dir/out" && cmake -E tar xf PaperMoons-9.8.7-windows-x64.zip) || fail "the zip does not unpack"
listing=$(cd "$dir/out" && find PaperMoons-9.8.7-windows-x64 -type f | sort | tr '\n' ' ')
expected="PaperMoons-9.8.7-windows-x64/LICENSE PaperMoons-9.8.7-windows-x64/README.txt PaperMoons-9.8.7-windows-x64/papermoons-capture.exe PaperMoons-9.8.7-windows-x64/papermoons.exe PaperMoons-9.8.7-windows-x64/papermoons.scr "
[ "$listing" = "$expected" ] || fail "zip holds: $listing"
unpacked=$dir/out/PaperMoons-9.8.7-windows-x64
cmp -s "$unpacked/papermoons.exe" "$build/platform/win32/papermoons.exe" || fail "papermoons.exe differs"
[ "$(head -n 1 "$unpacked/LICENSE")" = $'MIT License\r' ] || fail "LICENSE without CRLF"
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
