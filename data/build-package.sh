#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage from a fresh copy of the
# source tree, since dpkg-buildpackage writes its results beside the tree it
# builds and leaves its build folders inside it.
#   build-package.sh SOURCE_DIR WORK_DIR [JOBS [check|nocheck]]
# Leaves WORK_DIR/papermoons_<version>_<arch>.deb, with the .buildinfo and
# .changes files beside it and the copy in WORK_DIR/src; those of an earlier
# run are removed first. With check the build also builds and runs the unit
# tests (dh_auto_test), which need GoogleTest and ffmpeg; nocheck, the
# default, builds without them and needs neither.
set -euo pipefail
source=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}
check=${4:-nocheck}
case $check in
check | nocheck) ;;
*) echo "build-package.sh: check or nocheck, not $check" >&2; exit 2 ;;
esac

if [[ $source/ == "$work"/* ]]; then
    echo "build-package.sh: $work holds the source tree" >&2
    exit 2
fi
rm -rf "$work/src" "$work"/papermoons[_-]*.deb "$work"/papermoons_*.buildinfo "$work"/papermoons_*.changes
mkdir "$work/src"

# The files of the tree as git knows them (tracked, and new ones it does not
# ignore), or without git everything but build folders.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -xf - -C "$work/src"
else
    tar -C "$source" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
        --exclude=./tests/web/node_modules -cf - . | tar -xf - -C "$work/src"
fi

# nocheck as an option (no tests) and as a profile (no test dependencies).
options="parallel=$jobs"
if [ "$check" = nocheck ]; then
    options+=" nocheck"
    export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck"
fi
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }$options"
(cd "$work/src" && dpkg-buildpackage -b -us -uc)
