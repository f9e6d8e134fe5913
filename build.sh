#!/usr/bin/env bash
# Sets up, builds and then plays the show, runs every test or makes the Debian package.
#   ./build.sh play   installs what is missing, builds, opens the window player
#   ./build.sh test   installs what is missing, builds (plain, sanitized, other long double
#                     widths, arm64 and s390x, browser, Windows under Wine), runs all tests
#   ./build.sh package  installs what is missing, builds the Debian package with
#                     dpkg-buildpackage: build/papermoons_<version>_<arch>.deb
#   ./build.sh windows  installs what is missing, cross-builds the Windows programs into
#                     build-windows/ and packs build-windows/PaperMoons-<version>-windows-x64.zip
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

# help2man writes the capture tool's manual page from its --help.
packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev help2man)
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
# tests run them under Wine on Xvfb, driven with xdotool.
windows_packages=(g++-mingw-w64-x86-64-posix)
if [ "$mode" = test ]; then
    packages+=("${windows_packages[@]}" wine wine64)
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

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

# The browser version: the show compiled by Debian's emscripten into one
# module, built for size: the page, its script and the module in build-web/site/, and
# all of them in one file, build-web/papermoons.html.
build_web() {
    # Debian's emcc finds its JavaScript modules only through NODE_PATH.
    export NODE_PATH=/usr/share/nodejs
    emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=MinSizeRel -DPM_WEB_OUT="$PWD/build-web" >/dev/null
    cmake --build build-wasm -j "$jobs"
}
# The Windows programs, cross-built and statically linked, with the Wine
# tests' helper.
build_windows() {
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DPM_TESTS=ON >/dev/null
    cmake --build build-windows -j "$jobs"
}
if [ "$mode" = windows ]; then
    build_windows
    cmake --build build-windows --target windows_zip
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

# The tests need GoogleTest, which only the test mode installs.
tests=OFF
windows_build=
if [ "$mode" = test ]; then
    tests=ON
    # The Wine tests run the cross-built programs.
    build_windows
    windows_build=$PWD/build-windows
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=$tests -DPM_WINDOWS_BUILD="$windows_build" >/dev/null
cmake --build build -j "$jobs"

if [ "$mode" = play ]; then
    exec build/papermoons
fi
# The sanitized build also checks its frames against the plain build's.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_SANITIZE=ON -DPM_TESTS=ON \
    -DPM_PLAIN_CAPTURE="$PWD/build/papermoons-capture" >/dev/null
cmake --build build-sanitize -j "$jobs"

# The show for other architectures on the headless platform, linked
# statically; its tests run it under qemu-user against the native capture.
cross=(aarch64 s390x)
for arch in "${cross[@]}"; do
    cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/arch/$arch.cmake" -DPM_HEADLESS=ON \
        -DPM_NATIVE_CAPTURE="$PWD/build/papermoons-capture" >/dev/null
    cmake --build "build-$arch" -j "$jobs"
done

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
# No tests found is a failure, not an empty success.
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" || status=1
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs" || status=1
for arch in "${cross[@]}"; do
    ctest --test-dir "build-$arch" --output-on-failure --no-tests=error -j "$jobs" || status=1
done

# The same frames with long double as plain double and as quad.
tests/widths/compare.sh build/papermoons-capture || status=1

# The browser version in Debian's chromium, against the native capture.
build_web
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node tests/web/browser_test.js build-web build/papermoons-capture || status=1
exit $status
