#!/usr/bin/env bash
# The resources of the three Windows programs, read by icoutils: icon 1
# holds the title fire at 16 to 256 pixels, each the very pixels of the
# Linux icon of that size; each has a manifest and a version resource of
# this version, the capture tool's manifest asks for UTF-8 and long paths;
# every program is dated by the release.
#   resources_test.sh WINDOWS_BUILD LINUX_ICONS_DIR VERSION EPOCH
set -euo pipefail
build=$1 linux_icons=$2 version=$3 epoch=$4
for tool in wrestool icotool convert xmllint strings; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (./build.sh test installs it)"; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# RGB bytes of a picture, hashed.
pixels() { convert "$1" -alpha off -depth 8 rgb:- | md5sum; }

# Program | file name | description in its version.
while IFS='|' read -r program name description; do
    exe=$build/$program
    [ -f "$exe" ] || { fail "$program is missing"; continue; }
    listing=$(wrestool -l "$exe")
    for resource in 'type=14 --name=1 ' 'type=16 --name=1 ' 'type=24 --name=1 '; do
        grep -qF -- "--$resource" <<<"$listing" || fail "$name has no resource --$resource"
    done

    # The icon group, as an icon file, against the Linux icons.
    rm -rf "$scratch/icon" && mkdir "$scratch/icon"
    if wrestool -x --type=14 --name=1 "$exe" >"$scratch/icon/group.ico" 2>/dev/null &&
        icotool -x -o "$scratch/icon" "$scratch/icon/group.ico"; then
        sizes=$(icotool -l "$scratch/icon/group.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=32 .*/\1x\2/' | tr '\n' ' ')
        [ "$sizes" = "16x16 24x24 32x32 48x48 64x64 256x256 " ] || fail "$name's icon has the images $sizes"
        for size in 16 24 32 48 64 256; do
            image=$(ls "$scratch/icon/"*_${size}x${size}x32.png 2>/dev/null | head -1)
            [ -n "$image" ] && [ "$(pixels "$image")" = "$(pixels "$linux_icons/${size}x$size/papermoons.png")" ] ||
                fail "$name's ${size}x$size icon is not the Linux icon's picture"
        done
    else
        fail "$name's icon group does not extract as an icon"
    fi

    # The manifest: well-formed, this version, Windows 10 and 11.
    manifest=$scratch/manifest.xml
    wrestool -x --raw --type=24 --name=1 "$exe" >"$manifest"
    if xmllint --noout "$manifest" 2>/dev/null; then
        # Elements by local name, whatever their namespace.
        value() { xmllint --xpath "string(//*[local-name()='$1']${2-})" "$manifest"; }
        [ "$(value assemblyIdentity /@version)" = "$version.0" ] || fail "$name's manifest is of version $(value assemblyIdentity /@version)"
        [ "$(value supportedOS /@Id)" = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" ] || fail "$name's manifest names no Windows 10"
        if [ "$name" = papermoons-capture.exe ]; then
            [ "$(value activeCodePage)" = UTF-8 ] || fail "$name's code page is '$(value activeCodePage)', not UTF-8"
            [ "$(value longPathAware)" = true ] || fail "$name is not aware of long paths"
        fi
    else
        fail "$name's manifest is not well-formed XML"
    fi

    # The version resource's strings (UTF-16), each name followed by its value.
    strings -el <(wrestool -x --raw --type=16 --name=1 "$exe") >"$scratch/version.txt"
    for pair in "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$name" \
        "FileDescription=$description" "ProductName=Paper Moons"; do
        got=$(grep -m1 -A1 -xF -- "${pair%%=*}" "$scratch/version.txt" | sed -n 2p)
        [ "$got" = "${pair#*=}" ] || fail "$name's version resource: ${pair%%=*} is '$got', not '${pair#*=}'"
    done

    # The PE header's time stamp (at offset 8 of the header that the
    # 32-bit number at 0x3c points to) is the release's.
    header=$(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ')
    stamp=$(od -An -tu4 -j $((header + 8)) -N4 "$exe" | tr -d ' ')
    [ "$stamp" = "$epoch" ] || fail "$name is dated $stamp, not the release's $epoch"
done <<'PROGRAMS'
platform/win32/papermoons.exe|papermoons.exe|Paper Moons
platform/win32/papermoons.scr|papermoons.scr|Paper Moons screensaver
papermoons-capture.exe|papermoons-capture.exe|Paper Moons capture tool
PROGRAMS

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the Windows programs carry their icon, manifest, version and date"
