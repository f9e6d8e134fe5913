// The command line of papermoons-capture.
#pragma once

#include <cstdint>
#include <string>

#include "capture/formats.h"
#include "capture/values.h"

struct Options {
    std::string output;
    const OutputFormat* format = &standard_output_format();
    FramePattern pattern;  // for a numbered format
    int width = 320;                        // output frame size
    int height = 200;
    int picture_width = 320;  // the show's picture, centred in the frame on black
    int picture_height = 200;
    Rate rate{70, 1};
    std::int64_t start_us = 0;  // show time range in microseconds
    std::int64_t end_us = -1;   // -1: to the end of the show
    std::int64_t frames = -1;   // output frames at most; -1: as many as the range holds
    int encoders = 0;           // FFV1 encoders side by side; 0: as the cores and memory allow
    int crf = -1;               // quality where the format has --crf; -1: the format's default
    int compression = -1;       // PNG's zlib level 0..9; -1: fast for a series, 9 for one picture
    bool native = false;        // 320x200 tagged to be shown at 4:3
    bool lossless = false;
    bool force = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::string notes;  // lines to print about options that do not apply
};

// Throws UsageError with a one-line message for anything it cannot accept.
Options parse_options(int argc, char** argv);

std::string help_text();
