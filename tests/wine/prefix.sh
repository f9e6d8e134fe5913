#!/usr/bin/env bash
# The Wine prefix that the Windows tests of one run share, made once: it
# takes Wine some seconds to fill a new one.
#   prefix.sh setup DIR     makes DIR anew and keeps its wineserver running
#   prefix.sh cleanup DIR   ends that wineserver and removes DIR
set -eu
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
case $1 in
setup)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server stays between the tests' programs (until a minute after
    # the last one), so each does not start it anew. It and Wine's services
    # outlive this script: none of them may hold ctest's output open.
    log=$WINEPREFIX.log
    wineserver -p60 </dev/null >"$log" 2>&1
    # No display: nothing to ask, no window to show.
    DISPLAY= wineboot --init </dev/null >>"$log" 2>&1 || true
    # The desktop process wineboot started knows no display and would stay
    # with the server: the tests' first program starts one on their own.
    wineserver -k </dev/null >>"$log" 2>&1 || true
    wineserver -p60 </dev/null >>"$log" 2>&1
    if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        cat "$log"
        echo "wineboot made no prefix in $WINEPREFIX"
        exit 1
    fi
    ;;
cleanup)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$WINEPREFIX.log"
    ;;
esac
