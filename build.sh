#!/usr/bin/env bash
# Sets up, builds and then plays the show, runs every test or makes the Debian package.
#   ./build.sh play   installs what is missing, builds, opens the window player
#   ./build.sh test   installs what is missing, builds (plain, sanitized, other long double
#                     widths, arm64 and s390x, browser, Windows under Wine), runs all tests
#   ./build.sh package  installs what is missing, builds the Debian package with
#                     dpkg-buildpackage: build/papermoons_<version>_<arch>.deb
#   ./build.sh windows  installs what is missing, cross-builds the Windows programs into
#                     build-windows/ and packs build-windows/PaperMoons-<version>-windows-x64.zip
#                     and the installer build-windows/PaperMoons-<version>-windows-x64.msi
#   ./build.sh web    builds the browser version into build-web/ and serves build-web/site/ on 127.0.0.1
#   ./build.sh serve  serves build-web/site/ as it is (PORT=8000 by default)
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
case "$mode" in
play | test | package | windows | web | serve) ;;
*)
    echo "usage: ./build.sh play|test|package|windows|web|serve" >&2
    exit 2
    ;;
esac

# help2man writes the capture tool's manual page from its --help; its
# --verify reads WebP with libwebp's own animation decoder (libwebp-dev).
packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev libwebp-dev zlib1g-dev help2man)
if [ "$mode" != play ]; then
    # The package is built by debhelper, which the tests build too;
    # dpkg-buildpackage also wants build-essential.
    packages+=(dpkg-dev debhelper build-essential)
fi
if [ "$mode" = test ]; then
    packages+=(libgtest-dev libbenchmark-dev ffmpeg xvfb x11-apps valgrind emscripten chromium)
    # The web server test traces the files the server opens.
    packages+=(strace)
    # The player's keys are pressed by xdotool; fullscreen needs a window manager.
    packages+=(xdotool openbox)
    # The installed layout's validators and the completion's loader, and
    # xscreensaver's own hacks, whose folders the screensaver's must match.
    packages+=(desktop-file-utils appstream lintian man-db bash-completion imagemagick x11-utils file
        libxml2-utils xscreensaver-data)
    # The show cross-built for 64-bit ARM and big-endian IBM Z, run by qemu-user.
    packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user)
fi
# The Windows programs: Debian's mingw-w64 with the posix thread model; the
# tests run them under Wine on Xvfb, driven with xdotool. The icon is cut
# from a frame of the show built natively (g++, libpng); the capture tool's
# PNG links zlib built for mingw (libz-mingw-w64-dev) into the program; the
# zip is packed by zip, the installer by wixl and msibuild (msitools) under
# faketime.
windows_packages=(g++-mingw-w64-x86-64-posix g++ libpng-dev libz-mingw-w64-dev zip wixl msitools faketime)
if [ "$mode" = test ]; then
    # The programs' resources are read by icoutils, the zip's entries by unzip.
    packages+=("${windows_packages[@]}" wine wine64 icoutils unzip)
fi
if [ "$mode" = windows ]; then
    packages=(cmake make "${windows_packages[@]}")
fi
if [ "$mode" = web ] || [ "$mode" = serve ]; then
    packages=(cmake make emscripten)
fi
# npm fetches the browser test's driver; a Node.js that brings its own npm
# must not get Debian's on top.
if [ "$mode" = test ] && ! command -v npm >/dev/null; then
    packages+=(npm)
fi

# What the builds themselves take besides the packages, as measured.
build_disk=
[ "$mode" = test ] && build_disk="0.5 GB"
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "build.sh: ${#missing[@]} Debian packages are missing and sudo is not installed; run this once as root, or install sudo" >&2
            exit 1
        }
        sudo=(sudo)
    fi
    echo "build.sh: ${#missing[@]} Debian packages are missing; reading Debian's package lists first"
    "${sudo[@]}" apt-get update -qq
    # apt's own reckoning of the download and the disk, said before anything is fetched.
    sizes=$(LC_ALL=C apt-get install --assume-no --no-install-recommends "${missing[@]}" 2>/dev/null |
        sed -n -e 's/^Need to get \([^ ]* [kMG]*B\).*/\1 to download/p' \
            -e 's/^After this operation, \([^ ]* [kMG]*B\) of additional.*/\1 of disk/p' | paste -sd, - | sed 's/,/, /') || true
    echo "build.sh: installing ${#missing[@]} Debian packages${sizes:+ ($sizes)}${build_disk:+; the builds take about $build_disk more}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

# A cross build's toolchain is read when its folder is first configured;
# naming it again later only makes CMake warn that it went unused.
toolchain() {
    [ -f "$1/CMakeCache.txt" ] || echo "-DCMAKE_TOOLCHAIN_FILE=$2"
}

# The browser version: the show compiled by Debian's emscripten into one
# module, built for size: the page, its script and the module in build-web/site/, and
# all of them in one file, build-web/papermoons.html.
build_web() {
    # Debian's emcc finds its JavaScript modules only through NODE_PATH.
    export NODE_PATH=/usr/share/nodejs
    emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=MinSizeRel -DPM_WEB_OUT="$PWD/build-web" >/dev/null &&
        cmake --build build-wasm -j "$jobs"
}
# The Windows programs, cross-built and statically linked, with the Wine
# tests' helper.
build_windows() {
    cmake -S . -B build-windows $(toolchain build-windows cmake/mingw-w64-x86_64.cmake) -DCMAKE_BUILD_TYPE=Release \
        -DPM_TESTS=ON >/dev/null &&
        cmake --build build-windows -j "$jobs"
}
if [ "$mode" = windows ]; then
    build_windows
    ls build-windows/PaperMoons-*-windows-x64.zip build-windows/PaperMoons-*-windows-x64.msi
    exit
fi

if [ "$mode" = web ] || [ "$mode" = serve ]; then
    [ "$mode" = serve ] && [ -f build-web/site/papermoons.wasm ] || build_web
    exec node platform/web/serve.js build-web/site "${PORT:-8000}"
fi

# Made from a copy of the tree, so that nothing is written beside it; the
# .deb appears in build/ (a hard link, so build/package/'s .changes keeps
# its file) only once it is complete.
if [ "$mode" = package ]; then
    rm -f build/papermoons_*.deb
    data/build-package.sh . build/package "$jobs"
    for deb in build/package/papermoons_*.deb; do
        ln -f "$deb" build/
        echo "build/${deb##*/}"
    done
    exit
fi

if [ "$mode" = play ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs"
    exec build/papermoons
fi

# The test run is a row of stages. Each says when it starts, and the run ends
# with a summary: each stage passed or failed and its time, the names of the
# failed tests, and the status.
results=()
failures=()
stage() {
    local name=$1 start=$SECONDS result=passed log
    shift
    log=$(mktemp)
    echo "build.sh: == $name: $1"
    shift
    "$@" 2>&1 | tee "$log" || result=failed
    results+=("$(printf '%-10s %-7s %dm%02ds' "$name" "$result" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
    if [ "$result" = failed ]; then
        local names
        # ctest's own list of failed tests, or else the lines a script marks as failed.
        names=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log")
        [ -n "$names" ] || names=$(grep -E '^FAIL |frames differ' "$log" | cut -c1-160 || true)
        [ -n "$names" ] || names="(its build or command failed: see its output above)"
        while IFS= read -r line; do failures+=("$name: $line"); done <<<"$names"
    fi
    rm -f "$log"
}
summary() {
    echo
    echo "build.sh: summary of ./build.sh test"
    printf '  %s\n' "${results[@]}"
    if [ ${#failures[@]} -gt 0 ]; then
        echo "  failed:"
        printf '    %s\n' "${failures[@]}"
        echo "build.sh: test FAILED (status 1)"
        exit 1
    fi
    echo "build.sh: every test passed (status 0)"
    exit 0
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# No tests found is a failure, not an empty success.
run_ctest() {
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs" "${@:2}"
}

# A stage's commands run where the shell does not stop at a failure (the
# summary must still come), so each is chained to the one before it.
# The Wine tests run the cross-built programs; the plain build's tests hold
# the Windows and package tests, which are stages of their own.
plain() {
    build_windows &&
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=ON -DPM_WINDOWS_BUILD="$PWD/build-windows" >/dev/null &&
        cmake --build build -j "$jobs" &&
        run_ctest build -LE 'windows|package'
}
# The sanitized build also checks its frames against the plain build's.
sanitized() {
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_SANITIZE=ON -DPM_TESTS=ON \
        -DPM_PLAIN_CAPTURE="$PWD/build/papermoons-capture" >/dev/null &&
        cmake --build build-sanitize -j "$jobs" &&
        run_ctest build-sanitize
}
# The show for another architecture on the headless platform, linked
# statically; its tests run it under qemu-user against the native capture.
cross() {
    cmake -S . -B "build-$1" $(toolchain "build-$1" "$PWD/tests/arch/$1.cmake") -DPM_HEADLESS=ON \
        -DPM_NATIVE_CAPTURE="$PWD/build/papermoons-capture" >/dev/null &&
        cmake --build "build-$1" -j "$jobs" &&
        run_ctest "build-$1"
}
# The browser version in Debian's chromium, against the native capture.
browser() {
    build_web &&
        echo "build.sh: installing the browser test's npm packages (tests/web/package-lock.json)" &&
        (cd tests/web && npm ci --no-audit --no-fund --loglevel=error) &&
        node tests/web/browser_test.js build-web build/papermoons-capture
}

stage plain "the programs and their tests, the Windows programs cross-built for the Windows stage" plain
stage sanitized "the same tests with AddressSanitizer and UndefinedBehaviorSanitizer" sanitized
stage widths "the capture tool with long double of 64 and 128 bits, frames against the plain build's" \
    tests/widths/compare.sh build/papermoons-capture
stage arm64 "the show cross-built for 64-bit ARM, run by qemu-user" cross aarch64
stage s390x "the show cross-built for big-endian IBM Z, run by qemu-user" cross s390x
stage Windows "the Windows programs under Wine" run_ctest build -L windows
stage package "the installed layout and the Debian package, built twice" run_ctest build -L package
stage browser "the browser version in Chromium, frames against the native capture" browser
summary
