#!/usr/bin/env bash
# Builds the Debian package for the package tests, as ./build.sh package
# does. The second build differs from the first in everything a build must
# not depend on: its folder, its time (it runs after the first), time zone,
# locale, umask and number of jobs.
#   package_build.sh SOURCE_DIR WORK_DIR first|second
set -euo pipefail
source=$1 work=$2 which=$3
jobs=$(($(nproc) / 2))
((jobs > 0)) || jobs=1
case $which in
first) export TZ=UTC LC_ALL=C ;;
second)
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    umask 0002
    jobs=1
    ;;
*) echo "package_build.sh: first or second, not $which" >&2; exit 2 ;;
esac
mkdir -p "$work"
if ! "$source/data/build-package.sh" "$source" "$work" "$jobs" >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    echo "FAIL: dpkg-buildpackage failed (whole log: $work/build.log)" >&2
    exit 1
fi
ls "$work"/papermoons_*.deb >/dev/null 2>&1 || { echo "FAIL: no papermoons_*.deb in $work" >&2; exit 1; }
echo "built $(cd "$work" && ls papermoons*.deb | tr '\n' ' ')"
