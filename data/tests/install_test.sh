#!/usr/bin/env bash
# cmake --install into a temporary prefix: every file in its place, the
# desktop entry, metadata and manual pages accepted by their validators, the
# installed capture tool running.
#   install_test.sh BUILD_DIR VERSION
. "$(dirname "$0")/lib.sh"
build=$1 version=$2
need desktop-file-validate appstreamcli man convert

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

if ! diff <(expected_files | LC_ALL=C sort) <(files_under "$prefix") >"$scratch/diff"; then
    fail "installed files differ from the expected layout (< missing, > unexpected):"
    cat "$scratch/diff" >&2
fi
for program in papermoons papermoons-capture; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

desktop=$prefix/share/applications/org.papermoons.PaperMoons.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
for line in 'Exec=papermoons' 'Icon=papermoons' 'Terminal=false' 'Type=Application'; do
    grep -qx "$line" "$desktop" || fail "desktop entry lacks '$line'"
done
for key in Name Comment Categories; do
    grep -qE "^$key=.+" "$desktop" || fail "desktop entry has no $key"
done

metainfo=$prefix/share/metainfo/org.papermoons.PaperMoons.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metadata"
grep -q '<description>' "$metainfo" || fail "metadata has no description"
grep -q '<screenshot ' "$metainfo" || fail "metadata has no screenshot"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metadata does not name release $version"

# Icons: PNG of the size their folder names, the fire hot at the bottom and
# dark at the top, as in the show.
for size in 48 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/papermoons.png
    [ -f "$icon" ] || continue
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "$icon is $dims, not ${size}x${size}"
    band=$((size / 8))
    top=$(convert "$icon" -crop "${size}x${band}+0+0" -colorspace Gray -format '%[fx:mean]' info:)
    bottom=$(convert "$icon" -crop "${size}x${band}+0+$((size - band))" -colorspace Gray -format '%[fx:mean]' info:)
    awk -v t="$top" -v b="$bottom" 'BEGIN { exit !(t < 0.1 && b > 0.5) }' ||
        fail "$icon: top band brightness $top, bottom $bottom: not the title fire"
done

# Manual pages render at 80 columns without a single warning.
for page in man6/papermoons.6.gz man1/papermoons-capture.1.gz; do
    path=$prefix/share/man/$page
    MANWIDTH=80 man --warnings -l "$path" >"$scratch/page.txt" 2>"$scratch/warnings.txt" || fail "man -l $page failed"
    if [ -s "$scratch/warnings.txt" ]; then
        fail "man reports warnings for $page:"
        cat "$scratch/warnings.txt" >&2
    fi
    grep -q '^NAME' "$scratch/page.txt" || fail "$page has no NAME section"
    grep -q '^EXIT STATUS' "$scratch/page.txt" || fail "$page has no EXIT STATUS section"
done

# The installed capture tool runs, and its manual page documents every long
# option its --help lists.
capture=$prefix/bin/papermoons-capture
[ "$("$capture" --version | head -n 1)" = "papermoons-capture $version" ] || fail "installed papermoons-capture --version"
options=$(help_long_options "$capture")
[ -n "$options" ] || fail "no long options found in --help"
zcat "$prefix/share/man/man1/papermoons-capture.1.gz" | sed 's/\\-/-/g' >"$scratch/capture.1"
for option in $options; do
    grep -qe "$option" "$scratch/capture.1" || fail "manual page lacks $option"
done
finish
