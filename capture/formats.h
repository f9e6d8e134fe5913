// The output formats, one row each: everything the command line, the help
// text and the writers know about a format is read from its row.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class OutputKind { raw_stdout, raw_file, png_sequence, video };
enum class Codec { raw, png, h264, vp9, ffv1, gif, webp, apng };

// Frames per second as the fraction num / den, both positive.
struct Rate {
    std::int64_t num;
    std::int64_t den;
};

struct OutputFormat {
    const char* extension;  // lower case, without the dot; nullptr: standard output, named "-"
    OutputKind kind;
    Codec codec;
    const char* codec_name;      // in messages and help
    const char* muxer = nullptr;  // ffmpeg's name for the container; nullptr: not through ffmpeg

    // The pixels as the file holds them, and with --lossless (nullptr: the
    // format is exact already and ignores --crf and --lossless). yuv420p
    // halves the chroma both ways, so it takes only even sides.
    const char* pixel_format;
    const char* lossless_pixel_format = nullptr;

    // Size rules. A fixed format is always the timeline's own 320x200 at 70
    // frames per second and ignores what would change that. Otherwise the
    // default size, with and without --no-aspect, the smallest side, and the
    // default and highest rate, and how long a frame may last.
    bool fixed = false;
    int default_width = 1600, default_height = 1200;
    int square_width = 320, square_height = 200;  // with --no-aspect
    int min_side = 1;
    Rate default_rate = {70, 1};
    std::int64_t max_rate = 0;       // whole frames per second; 0: only the general limit
    std::int64_t longest_frame = 0;  // hundredths of a second a frame may last at most; 0: no limit
    // The largest numerator and denominator the rate may have in lowest
    // terms, where the file holds each frame's duration as their fraction; 0: any.
    std::int64_t max_rate_term = 0;

    // --crf 0 .. crf_max (0 best), crf_default when not given; crf_max < 0:
    // the format has no --crf.
    int crf_max = -1;
    int crf_default = -1;

    // Its lines in --help beside "NAME.ext" (or "PATTERN.ext" when
    // numbered), '\n' between lines, saying what it is and where it plays.
    // Rows next to each other with the same help share one entry.
    const char* help;
    bool numbered = false;              // a name holds a frame-number field
    const char* single_help = nullptr;  // a name without the field: one picture; nullptr: not taken
};

// The pixels the file holds: the row's, or with lossless its lossless ones.
const char* pixel_format(const OutputFormat& format, bool lossless);
// Video that the encoder takes in yuv420p: H.264 and VP9 unless lossless.
bool lossy_yuv420(const OutputFormat& format, bool lossless);

// Every format, in the order --help lists them.
std::span<const OutputFormat> output_formats();

// The format named by a lower-case extension, or nullptr.
const OutputFormat* format_for_extension(const std::string& extension);
// The format of "-": raw frames on standard output.
const OutputFormat& standard_output_format();

// The file name's form in --help and messages: ".mp4", or "-".
std::string format_name(const OutputFormat& format);
