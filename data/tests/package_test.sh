#!/usr/bin/env bash
# The Debian package that package_build.sh made: its control fields, lintian
# --pedantic without a single tag, the hardening of its programs, the same
# files as cmake --install with the programs in /usr/games, the folders of
# xscreensaver's own hacks, and both programs running from the unpacked
# package, the capture tool with the very frames of the plain build.
#   package_test.sh BUILD_DIR VERSION WORK_DIR
. "$(dirname "$0")/lib.sh"
build=$1 version=$2 work=$3
need dpkg-deb lintian readelf file xmllint Xvfb xwininfo

arch=$(dpkg --print-architecture)
deb=$work/papermoons_${version}_${arch}.deb
changes=$work/papermoons_${version}_${arch}.changes
[ -f "$deb" ] && [ -f "$changes" ] || { ls "$work" >&2; fail "no papermoons_${version}_${arch}.deb and .changes"; finish; }

field() { dpkg-deb --field "$deb" "$1"; }
# Field | value it must have.
while IFS='|' read -r name want; do
    [ "$(field "$name")" = "$want" ] || fail "$name: '$(field "$name")', want '$want'"
done <<FIELDS
Package|papermoons
Version|$version
Architecture|$arch
Section|games
Priority|optional
Recommends|ffmpeg
Suggests|xscreensaver
FIELDS
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# No address made for examples: the project has none, so none that looks real.
[[ $(field Maintainer) != *@example.* ]] || fail "Maintainer is a placeholder: $(field Maintainer)"
# Worked out from the binaries: the libraries they link, not a list kept by hand.
for library in libc6 libsdl2-2.0-0 zlib1g libstdc++6; do
    [[ $(field Depends) == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no extended text"

# lintian, pedantic and with its informational and experimental tags, on
# the package, its debug symbols and the build information: nothing at all.
# It exits 2 when it could not check; as root it says so on stderr.
lintian_status=0
lintian --pedantic -I -E "$changes" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" >&2 || true
if [ -s "$scratch/lintian.txt" ]; then
    fail "lintian reports:"
    cat "$scratch/lintian.txt" >&2
fi
[ "$lintian_status" -lt 2 ] || fail "lintian could not check the package (status $lintian_status)"

# The package holds the files cmake --install puts under its prefix, with the
# programs in games/, and the data files are the same bytes.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort >"$scratch/deb-files"
if ! diff <(expected_files games) "$scratch/deb-files" >"$scratch/diff"; then
    fail "package files differ from the expected layout (< missing, > unexpected):"
    cat "$scratch/diff" >&2
fi
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
while read -r file; do
    case $file in
    games/* | libexec/*) continue ;;
    esac
    cmp -s "$usr/$file" "$scratch/prefix/$file" || fail "$file differs between the package and cmake --install"
done <"$scratch/deb-files"

# The screensaver, and its folders are those of xscreensaver's own hacks:
# the folder of one of their settings files, and of the hack it names.
check_screensaver "$usr" games/papermoons
# Read whole first: a grep that stops at its first match in a pipe from
# dpkg would fail the pipeline whenever dpkg is still writing.
xs_files=$(dpkg -L xscreensaver-data)
xs_config=$(grep -m1 -E '/xscreensaver/config/[^/]+\.xml$' <<<"$xs_files") ||
    { fail "xscreensaver-data lists no hack settings (./build.sh test installs it)"; finish; }
xs_name=$(xmllint --xpath 'string(/screensaver/@name)' "$xs_config")
xs_hack=$(grep -m1 -E "/$xs_name\$" <<<"$xs_files")
[ "$(dirname "$xs_config")" = /usr/share/xscreensaver/config ] ||
    fail "xscreensaver keeps hack settings in $(dirname "$xs_config"), the package in /usr/share/xscreensaver/config"
[ "$(dirname "$xs_hack")" = /usr/libexec/xscreensaver ] ||
    fail "xscreensaver keeps its hacks in $(dirname "$xs_hack"), the package in /usr/libexec/xscreensaver"

# Hardening from dpkg-buildflags: position-independent, immediate binding
# with a read-only relocation table, stack protector and fortified calls;
# stripped, with the debug symbols in the -dbgsym package.
for program in papermoons papermoons-capture; do
    binary=$usr/games/$program
    # Read whole, since grep -q would leave readelf writing into a closed pipe.
    headers=$(readelf -h -d -lW "$binary")
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -qE 'Type: +DYN' <<<"$headers" || fail "$program is not position-independent"
    grep -qE '\(FLAGS\) +BIND_NOW' <<<"$headers" || fail "$program is not linked with -z now"
    grep -q GNU_RELRO <<<"$headers" || fail "$program has no RELRO segment"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$program has no stack protector"
    grep -qE ' __[a-z]+_chk@' <<<"$symbols" || fail "$program calls no fortified functions"
    file "$binary" | grep -q ', stripped' || fail "$program is not stripped"
done
[ -f "$work/papermoons-dbgsym_${version}_${arch}.deb" ] || fail "no papermoons-dbgsym package"

# The capture tool from the package, built with Debian's flags, makes the
# same bytes as the plain build for the whole show.
capture=$usr/games/papermoons-capture
[ "$(version_line "$capture")" = "papermoons-capture $version" ] || fail "unpacked papermoons-capture --version"
cmp <("$capture" -q -) <("$build/papermoons-capture" -q -) ||
    fail "the packaged capture's frames differ from the plain build's"

# The unpacked player makes its window on a virtual display and ends on
# SIGTERM with its documented status.
Xvfb -displayfd 5 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 200); do grep -q . "$scratch/display" 2>/dev/null && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$scratch/display")
"$usr/games/papermoons" &
player=$!
# The window tree read whole, for the same reason as dpkg's list above.
has_window() { [[ $(xwininfo -root -tree 2>/dev/null) == *'"Paper Moons"'* ]]; }
for _ in $(seq 200); do
    has_window && break
    sleep 0.05
done
has_window || fail "unpacked papermoons made no window"
kill -TERM "$player" 2>/dev/null || true
status=0
wait "$player" || status=$?
[ "$status" = 143 ] || fail "unpacked papermoons on Xvfb: status $status, want 143"
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
finish
