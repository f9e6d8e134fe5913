# Shared by the install, package and completion tests.
set -euo pipefail

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
# The tools these tests drive are installed by ./build.sh test; a missing one
# fails the test instead of passing it unchecked.
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (./build.sh test installs it)" >&2; exit 1; }
    done
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every file the install puts under its prefix, relative to it.
expected_files() {
    cat <<'LIST'
bin/papermoons
bin/papermoons-capture
share/applications/org.papermoons.PaperMoons.desktop
share/bash-completion/completions/papermoons-capture
share/doc/papermoons/changelog.gz
share/doc/papermoons/copyright
share/icons/hicolor/128x128/apps/papermoons.png
share/icons/hicolor/256x256/apps/papermoons.png
share/icons/hicolor/48x48/apps/papermoons.png
share/man/man1/papermoons-capture.1.gz
share/man/man6/papermoons.6.gz
share/metainfo/org.papermoons.PaperMoons.metainfo.xml
share/papermoons/screenshots/title-fire.png
LIST
}

# Files (not directories) under $1, relative to it, sorted.
files_under() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# The long options that the --help of program $1 lists in its option lines.
help_long_options() {
    "$1" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' | grep -oE -- '--[a-z0-9][a-z0-9-]*' | LC_ALL=C sort -u
}
