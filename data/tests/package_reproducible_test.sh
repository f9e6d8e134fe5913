#!/usr/bin/env bash
# Two builds of the same tree give the same bytes, every file of the
# package dated by the changelog's newest entry.
#   package_reproducible_test.sh SOURCE_DIR FIRST_WORK_DIR SECOND_WORK_DIR
. "$(dirname "$0")/lib.sh"
source=$1 first=$2 second=$3
need dpkg-deb dpkg-parsechangelog

debs=$(cd "$first" && ls papermoons*.deb)
[ -n "$debs" ] || { fail "the first build left no package"; finish; }
[ "$debs" = "$(cd "$second" && ls papermoons*.deb)" ] || fail "the builds made different packages: $(ls "$first" "$second")"
for deb in $debs; do
    if ! cmp -s "$first/$deb" "$second/$deb"; then
        fail "$deb differs between the two builds"
        # Which files differ, for the one who has to fix it.
        for build in "$first" "$second"; do
            mkdir -p "$scratch/${build##*/}"
            dpkg-deb -R "$build/$deb" "$scratch/${build##*/}/$deb"
        done
        diff -r "$scratch/${first##*/}/$deb" "$scratch/${second##*/}/$deb" >&2 || true
        diff <(dpkg-deb -c "$first/$deb") <(dpkg-deb -c "$second/$deb") >&2 || true
    fi
done

# Every entry of the package is dated by the changelog, not by the build.
date=$(date -u -d "@$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)" '+%Y-%m-%d %H:%M')
for deb in $debs; do
    undated=$(TZ=UTC dpkg-deb -c "$first/$deb" | awk -v d="$date" '$4 " " $5 != d' | head -5)
    [ -z "$undated" ] || fail "$deb has files not dated $date:"$'\n'"$undated"
done
finish
