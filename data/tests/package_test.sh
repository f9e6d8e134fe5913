#!/usr/bin/env bash
# The Debian package: its name and control fields, lintian without errors, the
# same files as cmake --install, and the capture tool running from the
# unpacked package.
#   package_test.sh BUILD_DIR VERSION
. "$(dirname "$0")/lib.sh"
build=$1 version=$2
need cpack dpkg-deb dpkg-shlibdeps lintian Xvfb xwininfo

arch=$(dpkg --print-architecture)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; finish; }
deb=$scratch/out/papermoons_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$scratch/out" >&2; fail "no papermoons_${version}_${arch}.deb"; finish; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = papermoons ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Recommends)" = ffmpeg ] || fail "Recommends: $(field Recommends)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# Worked out from the binaries: the libraries they link, not a list kept by hand.
for library in libc6 libsdl2-2.0-0 libpng16-16 libstdc++6; do
    [[ $(field Depends) == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no extended text"

# lintian exits 1 when it reports an error, 2 when it could not check.
lintian_status=0
lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 || lintian_status=$?
cat "$scratch/lintian.txt"
case $lintian_status in
0) ;;
1) fail "lintian reports errors" ;;
*) fail "lintian could not check the package (status $lintian_status)" ;;
esac

# The package holds exactly the files cmake --install puts under /usr.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | LC_ALL=C sort >"$scratch/deb-files"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
if ! diff "$scratch/deb-files" <(files_under "$scratch/prefix") >"$scratch/diff"; then
    fail "package and cmake --install differ (< package, > install):"
    cat "$scratch/diff" >&2
fi
diff "$scratch/deb-files" <(expected_files) >/dev/null || fail "package files differ from the expected layout"

# Unpacked, the capture tool runs and renders frames with the package's
# stripped binary: four frames of raw RGB from the title fire.
dpkg-deb -x "$deb" "$scratch/root"
capture=$scratch/root/usr/bin/papermoons-capture
[ "$("$capture" --version | head -n 1)" = "papermoons-capture $version" ] || fail "unpacked papermoons-capture --version"
"$capture" -q -ss 30 -t 0.05 "$scratch/four.rgb" || fail "unpacked papermoons-capture could not render"
[ "$(stat -c %s "$scratch/four.rgb" 2>/dev/null)" = $((4 * 320 * 200 * 3)) ] ||
    fail "unpacked capture wrote $(stat -c %s "$scratch/four.rgb" 2>/dev/null) bytes, not 4 frames"
file "$capture" | grep -q 'stripped' && ! file "$capture" | grep -q 'not stripped' || fail "packaged binary is not stripped"

# The unpacked player makes its window on a virtual display and ends on
# SIGTERM with its documented status.
Xvfb -displayfd 5 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 200); do grep -q . "$scratch/display" 2>/dev/null && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$scratch/display")
"$scratch/root/usr/bin/papermoons" &
player=$!
for _ in $(seq 200); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Paper Moons"' && break
    sleep 0.05
done
xwininfo -root -tree | grep -q '"Paper Moons"' || fail "unpacked papermoons made no window"
kill -TERM "$player" 2>/dev/null || true
status=0
wait "$player" || status=$?
[ "$status" = 143 ] || fail "unpacked papermoons on Xvfb: status $status, want 143"
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
finish
