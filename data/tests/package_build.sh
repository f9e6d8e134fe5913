#!/usr/bin/env bash
# Builds the Debian package for the package tests, as ./build.sh package
# does. The second build differs from the first in everything a build must
# not depend on: its folder, its time (it runs after the first), time zone,
# locale, umask and number of jobs; and the first runs the unit tests
# (dh_auto_test), the second is built with nocheck.
#   package_build.sh SOURCE_DIR WORK_DIR first|second
set -euo pipefail
source=$1 work=$2 which=$3
jobs=$(($(nproc) / 2))
((jobs > 0)) || jobs=1
case $which in
first)
    export TZ=UTC LC_ALL=C
    check=check
    ;;
second)
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    umask 0002
    jobs=1
    check=nocheck
    ;;
*) echo "package_build.sh: first or second, not $which" >&2; exit 2 ;;
esac
mkdir -p "$work"
if ! "$source/data/build-package.sh" "$source" "$work" "$jobs" "$check" >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    echo "FAIL: dpkg-buildpackage failed (whole log: $work/build.log)" >&2
    exit 1
fi
ls "$work"/papermoons_*.deb >/dev/null 2>&1 || { echo "FAIL: no papermoons_*.deb in $work" >&2; exit 1; }
# The first build ran the unit tests, every one of them passing.
if [ "$check" = check ] && ! grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$work/build.log"; then
    echo "FAIL: dh_auto_test ran no tests (whole log: $work/build.log)" >&2
    exit 1
fi
echo "built $(cd "$work" && ls papermoons*.deb | tr '\n' ' ')"
