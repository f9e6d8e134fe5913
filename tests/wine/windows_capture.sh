#!/usr/bin/env bash
# papermoons-capture.exe under Wine, called like the native tool (for
# tests/same_frames.sh): WINE and PM_WINDOWS_CAPTURE name the two.
exec "$WINE" "$PM_WINDOWS_CAPTURE" "$@"
