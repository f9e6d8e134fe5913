#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage from a fresh copy of the
# source tree, since dpkg-buildpackage writes its results beside the tree it
# builds and leaves its build folders inside it.
#   build-package.sh SOURCE_DIR WORK_DIR [JOBS]
# Leaves WORK_DIR/papermoons_<version>_<arch>.deb, with the .buildinfo and
# .changes files beside it and the copy in WORK_DIR/src; those of an earlier
# run are removed first.
set -euo pipefail
source=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}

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

# nocheck: the tests need GoogleTest and run in ./build.sh test instead.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck parallel=$jobs"
(cd "$work/src" && dpkg-buildpackage -b -us -uc)
