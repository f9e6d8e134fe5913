#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: an older
# version (made from the same papermoons.wxs) installs, the build's MSI
# replaces it in place, the older one is then refused, and the uninstall
# leaves the prefix as it was: no file, shortcut or registry value of the
# product, no key it made that holds anything.
#   msi_test.sh WINDOWS_BUILD SOURCE_DIR EPOCH
set -euo pipefail
build=$1 source=$2 epoch=$3
for tool in wine wineboot wineserver msiinfo cmake; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (./build.sh test installs it)"; exit 1; }
done
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# Installs need no display; without one Wine shows nothing.
unset DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "the installer installs, upgrades, refuses a downgrade and uninstalls cleanly"
    exit 0
}

new_msi=$(ls "$build"/PaperMoons-*-windows-x64.msi)
version=${new_msi##*/PaperMoons-}
version=${version%-windows-x64.msi}
old_version=0.9.0
win32=$build/platform/win32
programs=("$win32/papermoons.exe" "$win32/papermoons.scr" "$build/papermoons-capture.exe")
# The older version holds the same programs and a README of its own.
printf 'The older version\n' >"$scratch/README-old.txt"
old_msi=$scratch/PaperMoons-$old_version-windows-x64.msi
cmake -DMSI="$old_msi" -DWXS="$source/platform/win32/papermoons.wxs" -DICON="$win32/papermoons.ico" \
    -DVERSION=$old_version -DSOURCE="$source" -DREADME="$scratch/README-old.txt" \
    "-DFILES=$(IFS=';' && echo "${programs[*]}")" -DEPOCH="$epoch" -P "$source/platform/win32/pack_msi.cmake" \
    >"$scratch/pack.log" 2>&1 || { cat "$scratch/pack.log"; fail "the older installer could not be made"; finish; }

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
new_code=$(property "$new_msi" ProductCode)
old_code=$(property "$old_msi" ProductCode)
upgrade_code=$(property "$new_msi" UpgradeCode)
[ -n "$new_code" ] && [ "$new_code" != "$old_code" ] || fail "product codes: new '$new_code', old '$old_code'"
[ "$upgrade_code" = "$(property "$old_msi" UpgradeCode)" ] || fail "the two versions have different upgrade codes"
# A code as the installer's own registry keys spell it: each of the first
# three groups reversed, then each byte's two digits swapped.
packed() {
    local g=${1//[\{\}-]/}
    printf '%s%s%s' "$(rev <<<"${g:0:8}")" "$(rev <<<"${g:8:4}")" "$(rev <<<"${g:12:4}")"
    for i in 16 18 20 22 24 26 28 30; do printf '%s%s' "${g:i+1:1}" "${g:i:1}"; done
}

# The registry as Wine keeps it, once its server has written it out: key
# and value lines, without Wine's time stamps, each line with its key.
registry() {
    wineserver -w
    for hive in system.reg user.reg userdef.reg; do
        awk -v hive="$hive" '/^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print hive ":" key; next }
            /^#/ || /^;;/ || /^$/ { next } { print hive ":" key " " $0 }' "$WINEPREFIX/$hive"
    done | LC_ALL=C sort
}
files() { (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort); }
# The values of one key of the machine's registry (its path as regedit
# writes it, without HKLM\), one a line as name=value, quotes dropped.
values() {
    KEY="[${1//\\/\\\\}]" awk 'index($0, "[") == 1 { sub(/\] [0-9]+$/, "]"); inside = ($0 == ENVIRON["KEY"]); next }
        inside && /^"/ { line = $0; gsub(/"/, "", line); print line }' "$WINEPREFIX/system.reg"
}
install() { wine msiexec /i "$1" /qn >"$scratch/msiexec.log" 2>&1; }
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall'
folder="$WINEPREFIX/drive_c/Program Files/Paper Moons"
system32=$WINEPREFIX/drive_c/windows/system32

wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; fail "wineboot failed"; finish; }
registry >"$scratch/registry-before"
files >"$scratch/files-before"

# The older version, then the build's over it.
install "$old_msi" || fail "the older version did not install (status $?)"
[ "$(tr -d '\r' <"$folder/README.txt" 2>/dev/null)" = "The older version" ] || fail "the older version's README is not installed"
wineserver -w
[ "$(values "$uninstall_key\\$old_code" | grep '^DisplayVersion=')" = "DisplayVersion=$old_version" ] ||
    fail "Programs and Features does not list version $old_version"
install "$new_msi" || fail "the upgrade did not install (status $?)"

# Every file of the build in its place, the text with CRLF lines.
for program in "${programs[@]}"; do
    name=${program##*/}
    where=$folder
    [ "$name" = papermoons.scr ] && where=$system32
    cmp -s "$program" "$where/$name" || fail "$name is not the build's in ${where#"$WINEPREFIX/drive_c/"}"
done
crlf() { sed 's/$/\r/' "$1"; }
cmp -s <(crlf "$win32/README.txt") "$folder/README.txt" || fail "README.txt is not the build's, with CRLF lines"
cmp -s <(crlf "$source/LICENSE") "$folder/LICENSE.txt" || fail "LICENSE.txt is not the licence, with CRLF lines"
[ "$(ls "$folder" | tr '\n' ' ')" = "LICENSE.txt README.txt papermoons-capture.exe papermoons.exe " ] ||
    fail "Program Files\\Paper Moons holds: $(ls "$folder" | tr '\n' ' ')"

# The Start-menu entry: the all-users menu on Windows, the user's on Wine,
# which keeps both of them apart.
shortcuts=$(cd "$WINEPREFIX/drive_c" && find ProgramData users -name '*.lnk' -path '*/Start Menu/Programs/*' | grep -i paper || true)
if [ "$(wc -l <<<"$shortcuts")" != 1 ] || [[ $shortcuts != */'Paper Moons.lnk' ]]; then
    fail "Start-menu entries: '$shortcuts', want one 'Paper Moons.lnk'"
else
    grep -qaF 'C:\Program Files\Paper Moons\papermoons.exe' "$WINEPREFIX/drive_c/$shortcuts" ||
        fail "the Start-menu entry does not start C:\\Program Files\\Paper Moons\\papermoons.exe"
fi

# The screensaver settings list it by its name, with its icon.
listed=$(wine "$build/wine_helper.exe" screensavers | tr -d '\r')
grep -qxF 'Paper Moons|papermoons.scr|icon' <<<"$listed" || fail "the screensavers listed: $listed"

# Programs and Features: the new version only, its publisher and licence,
# and the product's icon in the installer's folder.
wineserver -w
[ -z "$(values "$uninstall_key\\$old_code")" ] || fail "the older version is still listed after the upgrade"
entry=$(values "$uninstall_key\\$new_code")
for line in "DisplayName=Paper Moons" "DisplayVersion=$version" "Publisher=The Paper Moons developers" \
    "Comments=Free software under the MIT licence (LICENSE.txt beside the programs)."; do
    grep -qxF "$line" <<<"$entry" || fail "Programs and Features lacks $line"
done
[ "$(registry | grep -cE 'Uninstall\\\\[^]]*\] "DisplayName"="Paper Moons"$')" = 1 ] ||
    fail "Programs and Features lists Paper Moons more than once"
icon=$(values "Software\\Classes\\Installer\\Products\\$(packed "$new_code")" | sed -n 's/^ProductIcon=//p')
icon_file=$WINEPREFIX/drive_c/${icon#C:\\\\}
icon_file=${icon_file//\\\\//}
cmp -s "$icon_file" "$win32/papermoons.ico" || fail "the product's icon is not papermoons.ico: '$icon'"

# An older version is refused over the newer one, which stays.
install "$old_msi" && fail "the older version installed over the newer one"
cmp -s "${programs[0]}" "$folder/papermoons.exe" || fail "the refused downgrade changed papermoons.exe"

# The uninstall leaves nothing of the product. What Windows Installer keeps
# for every product (its folder, its empty lists) may stay.
[ -n "$(registry | grep -F "$(packed "$new_code")")" ] || fail "the product's packed code is nowhere in the registry"
wine msiexec /x "$new_msi" /qn >"$scratch/msiexec.log" 2>&1 || fail "the uninstall failed (status $?)"
registry >"$scratch/registry-after"
files >"$scratch/files-after"
for trace in "Paper Moons" papermoons "$new_code" "$old_code" "$upgrade_code" "$(packed "$new_code")" \
    "$(packed "$old_code")" "$(packed "$upgrade_code")"; do
    found=$(grep -iF -- "$trace" "$scratch/registry-after" | head -3 || true)
    [ -z "$found" ] || fail "the registry still names $trace: $found"
done
# Keys that appeared and hold values.
new_lines=$(LC_ALL=C comm -13 "$scratch/registry-before" "$scratch/registry-after")
new_keys=$(grep -v '\] ' <<<"$new_lines" || true)
while read -r key; do
    [ -z "$key" ] || ! grep -qF -- "$key " <<<"$new_lines" || fail "the uninstall left $key with values"
done <<<"$new_keys"
left=$(LC_ALL=C comm -13 "$scratch/files-before" "$scratch/files-after" | grep -vx './windows/Installer' || true)
[ -z "$left" ] || fail "the uninstall left files: $left"
[ -z "$(ls -A "$WINEPREFIX/drive_c/windows/Installer" 2>/dev/null)" ] || fail "the uninstall left files in windows\\Installer"
finish
