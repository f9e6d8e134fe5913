// What every program's --version says after its name and version line, so
// that the players and the capture tool, on every system, say it alike.
#pragma once

#define PM_COPYRIGHT_LINES                                                   \
    "Copyright (C) The Paper Moons developers.\n"                            \
    "Licensed under the MIT License: free to use, copy, change and pass on,\n" \
    "without warranty of any kind.\n"
