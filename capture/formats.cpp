#include "capture/formats.h"

#include <iterator>
#include <string_view>

namespace {

// Shared by the rows that list them together in --help.
const char* const H264_HELP = "H.264 video (yuv420p, plays everywhere)";
const char* const FFV1_HELP = "lossless FFV1 video (RGB, decodes to the exact frames)";
const char* const RAW_HELP = "raw RGB24 frames, 320x200, 70 per second of show time,\n"
                             "into NAME.rgb or onto standard output (not a terminal)";

// 1600x1200 is the picture at 4:3 five times over, 320x200 the show's own.
// A GIF's 960x800 (640x400 square) makes blocks of 3x4 (2x2) pixels, every
// row and column of the show the same size. A GIF holds each frame's delay
// in whole hundredths of a second, 65535 at most, and players show delays
// under 2 as 10.
// FFV1 in 16 slices (four across, four down) takes no side under 4. What a
// row leaves out is OutputFormat's default (capture/formats.h).
const OutputFormat FORMATS[] = {
    {.extension = "mp4", .kind = OutputKind::video, .codec = Codec::h264, .codec_name = "H.264", .muxer = "mp4",
     .pixel_format = "yuv420p", .lossless_pixel_format = "bgr0",
     .crf_max = 51, .crf_default = 18,
     .help = H264_HELP},
    {.extension = "mov", .kind = OutputKind::video, .codec = Codec::h264, .codec_name = "H.264", .muxer = "mov",
     .pixel_format = "yuv420p", .lossless_pixel_format = "bgr0",
     .crf_max = 51, .crf_default = 18,
     .help = H264_HELP},
    {.extension = "webm", .kind = OutputKind::video, .codec = Codec::vp9, .codec_name = "VP9", .muxer = "webm",
     .pixel_format = "yuv420p", .lossless_pixel_format = "gbrp",
     .crf_max = 63, .crf_default = 20,
     .help = "VP9 video (yuv420p)"},
    {.extension = "mkv", .kind = OutputKind::video, .codec = Codec::ffv1, .codec_name = "FFV1", .muxer = "matroska",
     .pixel_format = "bgr0",
     .min_side = 4,
     .help = FFV1_HELP},
    {.extension = "avi", .kind = OutputKind::video, .codec = Codec::ffv1, .codec_name = "FFV1", .muxer = "avi",
     .pixel_format = "bgr0",
     .min_side = 4,
     .help = FFV1_HELP},
    {.extension = "gif", .kind = OutputKind::video, .codec = Codec::gif, .codec_name = "GIF",
     .pixel_format = "pal8",
     .default_width = 960, .default_height = 800, .square_width = 640, .square_height = 400,
     .default_rate = {25, 1}, .max_rate = 50, .longest_frame = 65535,
     .help = "animated GIF, exact colours, only what changes stored\n(default 960x800, 25 fps; written without ffmpeg)"},
    {.extension = "png", .kind = OutputKind::png_sequence, .codec = Codec::png, .codec_name = "PNG",
     .pixel_format = "pal8",
     .help = "one PNG per frame; PATTERN holds one %d or %0Nd field,\nframes are numbered from 1 (%% is a percent sign)",
     .numbered = true, .single_help = "one PNG: the frame at --start"},
    {.extension = "rgb", .kind = OutputKind::raw_file, .codec = Codec::raw, .codec_name = "raw",
     .pixel_format = "rgb24",
     .fixed = true, .default_width = 320, .default_height = 200,
     .help = RAW_HELP},
    // The last row: "-", standard output.
    {.extension = nullptr, .kind = OutputKind::raw_stdout, .codec = Codec::raw, .codec_name = "raw",
     .pixel_format = "rgb24",
     .fixed = true, .default_width = 320, .default_height = 200,
     .help = RAW_HELP},
};

}  // namespace

std::span<const OutputFormat> output_formats() { return FORMATS; }

const OutputFormat* format_for_extension(const std::string& extension) {
    for (const OutputFormat& f : FORMATS)
        if (f.extension != nullptr && extension == f.extension) return &f;
    return nullptr;
}

const OutputFormat& standard_output_format() { return FORMATS[std::size(FORMATS) - 1]; }  // the last row

std::string format_name(const OutputFormat& format) {
    return format.extension != nullptr ? std::string(".") + format.extension : "-";
}

const char* pixel_format(const OutputFormat& format, bool lossless) {
    return lossless && format.lossless_pixel_format != nullptr ? format.lossless_pixel_format : format.pixel_format;
}

bool lossy_yuv420(const OutputFormat& format, bool lossless) {
    return std::string_view(pixel_format(format, lossless)) == "yuv420p";
}
