// The command line of papermoons-capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/formats.h"

// A file name with one frame-number field: prefix, the number padded with
// zeros to width digits (0: no padding), suffix. Without a field (a single
// picture) every number names the file prefix + suffix.
struct FramePattern {
    std::string prefix;
    int width = 0;
    std::string suffix;
    bool numbered = true;

    std::string name(std::int64_t number) const;
};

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
    int crf = -1;               // quality where the format has --crf; -1: the format's default
    bool lossless = false;
    bool force = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::string notes;  // lines to print about options that do not apply
};

// Throws UsageError with a one-line message for anything it cannot accept.
Options parse_options(int argc, char** argv);

// The pixels as the file holds them: the format's, or with --lossless its lossless ones.
std::string pixel_format(const Options& options);
// Video that the encoder takes in yuv420p: H.264 and VP9 unless lossless.
bool lossy_yuv420(const Options& options);

// Show time in microseconds from seconds with up to six decimals, MM:SS or
// HH:MM:SS (seconds with decimals allowed there too), or with units: 1h2m3s,
// 1m30s, 90s, 1500ms (s and ms with decimals); below 100 hours.
std::optional<std::int64_t> parse_time_us(const std::string& text);
// A positive rate up to 1000: an integer, a decimal with up to three
// decimals, or N/D with N and D up to 1000000. The broadcast rates written as
// decimals (23.976, 29.97, 59.94, ...) are the fractions N * 1000 / 1001.
std::optional<Rate> parse_rate(const std::string& text);
// Exactly one %d or %0Nd field; %% stands for a percent sign. With
// field_required false, a name without a field is a single picture.
std::optional<FramePattern> parse_pattern(const std::string& text, bool field_required = true);

std::string help_text();
