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

# Every file the install puts under its prefix, relative to it, with the
# programs in folder $1 (bin for cmake --install, games in the package).
expected_files() {
    sed "s|^BIN/|$1/|" <<'LIST' | LC_ALL=C sort
BIN/papermoons
BIN/papermoons-capture
libexec/xscreensaver/papermoons
share/applications/org.papermoons.PaperMoons.desktop
share/bash-completion/completions/papermoons-capture
share/doc/papermoons/changelog.gz
share/doc/papermoons/copyright
share/icons/hicolor/128x128/apps/papermoons.png
share/icons/hicolor/16x16/apps/papermoons.png
share/icons/hicolor/22x22/apps/papermoons.png
share/icons/hicolor/24x24/apps/papermoons.png
share/icons/hicolor/256x256/apps/papermoons.png
share/icons/hicolor/32x32/apps/papermoons.png
share/icons/hicolor/48x48/apps/papermoons.png
share/icons/hicolor/64x64/apps/papermoons.png
share/man/man1/papermoons-capture.1.gz
share/man/man6/papermoons.6.gz
share/metainfo/org.papermoons.PaperMoons.metainfo.xml
share/xscreensaver/config/papermoons.xml
LIST
}

# Files (not directories) under $1, relative to it, sorted.
files_under() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# The first line of the --version text of program $1.
version_line() {
    "$1" --version | sed -n 1p
}

# Checks the screensaver's files under root $1 (a prefix or an unpacked
# package): the hack is a relative link to the player $2 (relative to $1),
# and its settings file is the xscreensaver config that runs it.
check_screensaver() {
    local root=$1 player=$2
    local hack=$root/libexec/xscreensaver/papermoons
    local config=$root/share/xscreensaver/config/papermoons.xml
    if [ ! -L "$hack" ]; then
        fail "libexec/xscreensaver/papermoons is not a link"
    else
        local target
        target=$(readlink "$hack")
        [[ $target != /* ]] || fail "the hack links to an absolute path: $target"
        [ "$(realpath "$hack")" = "$(realpath "$root/$player")" ] ||
            fail "the hack leads to $(realpath "$hack"), not to $player"
        [ -x "$hack" ] || fail "the hack is not executable through its link"
    fi
    xmllint --noout "$config" || { fail "papermoons.xml is not well-formed XML"; return; }
    [ "$(xmllint --xpath 'string(/screensaver/@name)' "$config")" = papermoons ] ||
        fail "papermoons.xml names another hack than papermoons"
    [ "$(xmllint --xpath 'string(/screensaver/@_label)' "$config")" = "Paper Moons" ] ||
        fail "papermoons.xml's label is not Paper Moons"
    [ "$(xmllint --xpath 'count(/screensaver/command)' "$config")" = 1 ] &&
        [ "$(xmllint --xpath 'string(/screensaver/command/@arg)' "$config")" = --root ] ||
        fail "papermoons.xml does not run the hack with --root alone"
    [ -n "$(xmllint --xpath 'normalize-space(/screensaver/_description)' "$config")" ] ||
        fail "papermoons.xml has no description"
}

# The long options that the --help of program $1 lists in its option lines.
help_long_options() {
    "$1" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' | grep -oE -- '--[a-z0-9][a-z0-9-]*' | LC_ALL=C sort -u
}
