#!/usr/bin/env bash
# cmake --install into a temporary prefix: every file in its place, the
# desktop entry, metadata and manual pages accepted by their validators, the
# screensaver's link and settings, the installed capture tool running.
#   install_test.sh BUILD_DIR VERSION SOURCE_DIR
. "$(dirname "$0")/lib.sh"
build=$1 version=$2 source=$3
need desktop-file-validate appstreamcli man convert xmllint ffmpeg ffprobe

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

if ! diff <(expected_files bin) <(files_under "$prefix") >"$scratch/diff"; then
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
# No placeholder addresses: the project has no home page of its own yet.
! grep -qiE 'example\.(org|com|net)' "$metainfo" || fail "metadata names a placeholder address"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metadata does not name release $version"
for license in metadata_license project_license; do
    [ "$(xmllint --xpath "string(/component/$license)" "$metainfo")" = MIT ] || fail "metadata's $license is not MIT"
done
# The copyright file gives the licence of LICENSE word for word, under its
# short name in the machine-readable format.
copyright=$prefix/share/doc/papermoons/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright file does not name the Expat (MIT) licence"
grep -qx 'Copyright (c) 2026 The Paper Moons developers' "$source/LICENSE" || fail "LICENSE lacks its copyright line"
# The licence stanza: the text after the standalone "License: Expat", its
# lines indented by one space and " ." for an empty line.
awk 'stanza && /^[^ ]/ { exit } stanza { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
     /^License: Expat$/ && !files { stanza = 1 } /^Files:/ { files = 1 } /^$/ { files = 0 }' "$copyright" >"$scratch/expat"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$scratch/license"
[ -s "$scratch/expat" ] && diff "$scratch/license" "$scratch/expat" >/dev/null ||
    fail "the copyright file's Expat text differs from LICENSE"

check_screensaver "$prefix" bin/papermoons
# README's line for ~/.xscreensaver gives the hack the name its settings file does.
label=$(xmllint --xpath 'string(/screensaver/@_label)' "$prefix/share/xscreensaver/config/papermoons.xml")
grep -qE "^ +\"$label\" papermoons --root +\\\\n\\\\$" "$source/README.md" ||
    fail "README's xscreensaver line does not name \"$label\""

# Icons: PNG of the size their folder names, the fire hot at the bottom and
# dark at the top, as in the show.
for size in 16 22 24 32 48 64 128 256; do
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
    # The footer names the program's version.
    grep -v '^ *$' "$scratch/page.txt" | tail -1 | grep -qF "Paper Moons $version" ||
        fail "$page's footer does not name version $version: $(grep -v '^ *$' "$scratch/page.txt" | tail -1)"
done

# The installed capture tool runs, and its manual page documents every long
# option its --help lists.
capture=$prefix/bin/papermoons-capture
[ "$(version_line "$capture")" = "papermoons-capture $version" ] || fail "installed papermoons-capture --version"
options=$(help_long_options "$capture")
[ -n "$options" ] || fail "no long options found in --help"
zcat "$prefix/share/man/man1/papermoons-capture.1.gz" | sed 's/\\-/-/g' >"$scratch/capture.1"
for option in $options; do
    grep -qe "$option" "$scratch/capture.1" || fail "manual page lacks $option"
done

# README's commands for making a video of a PNG series: the lossless one
# gives back every frame of the series, the H.264 one all of them at the
# series' rate, tagged as the capture tool tags its own.
mkdir "$scratch/series"
(
    cd "$scratch/series"
    mkdir frames
    "$capture" -q -ss 30 -t 0.1 -s 640x400 frames/%05d.png
    ffmpeg -v error -framerate 70 -i frames/%05d.png -c:v ffv1 -pix_fmt bgr0 show.mkv
    ffmpeg -v error -framerate 70 -i frames/%05d.png \
        -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p \
        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:v libx264 -crf 18 show.mp4
) || fail "README's commands for a PNG series failed"
rgb() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum; }
[ "$(rgb "$scratch/series/show.mkv")" = "$(rgb "$scratch/series/frames/%05d.png")" ] ||
    fail "the lossless video of a PNG series differs from its frames"
probe=$(ffprobe -v error -select_streams v -count_frames \
    -show_entries stream=nb_read_frames,r_frame_rate,pix_fmt,color_space -of compact=p=0:nk=1 "$scratch/series/show.mp4")
[ "$probe" = "yuv420p|bt709|70/1|7" ] || fail "the H.264 video of 7 frames at 70 per second: $probe"
finish
