// The Linux player's command line.
#pragma once

#include <cstdint>

// What the command line asks for.
struct Options {
    bool fullscreen = false;
    bool loop = false;
    bool adopt = false;           // draw into another program's window
    unsigned long window_id = 0;  // that window; 0 for the root window
    bool compo = false;           // fullscreen on black, the show started by a key, played once
    int display = 0;              // the display to open on, from 1; 0 for the first
    std::int64_t start_frame = 1;
};

// Reads the command line into options; returns the exit status when the
// program is to end at once (after --help, --version or a mistake), or -1.
// Options take one or two dashes, as screensavers' programs do.
int parse_options(int argc, char** argv, Options& options);
