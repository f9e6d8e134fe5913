#include "capture/formats.h"

#include <iterator>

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
// FFV1 in 16 slices (four across, four down) takes no side under 4.
const OutputFormat FORMATS[] = {
    // extension kind codec name muxer
    //   pixels lossless | fixed default square min_side rate max_rate longest_frame | crf_max crf_default
    //   help numbered single_help
    {"mp4", OutputKind::video, Codec::h264, "H.264", "mp4",
     "yuv420p", "bgr0", false, 1600, 1200, 320, 200, 1, {70, 1}, 0, 0, 51, 18,
     H264_HELP, false, nullptr},
    {"mov", OutputKind::video, Codec::h264, "H.264", "mov",
     "yuv420p", "bgr0", false, 1600, 1200, 320, 200, 1, {70, 1}, 0, 0, 51, 18,
     H264_HELP, false, nullptr},
    {"webm", OutputKind::video, Codec::vp9, "VP9", "webm",
     "yuv420p", "gbrp", false, 1600, 1200, 320, 200, 1, {70, 1}, 0, 0, 63, 20,
     "VP9 video (yuv420p)", false, nullptr},
    {"mkv", OutputKind::video, Codec::ffv1, "FFV1", "matroska",
     "bgr0", nullptr, false, 1600, 1200, 320, 200, 4, {70, 1}, 0, 0, -1, -1,
     FFV1_HELP, false, nullptr},
    {"avi", OutputKind::video, Codec::ffv1, "FFV1", "avi",
     "bgr0", nullptr, false, 1600, 1200, 320, 200, 4, {70, 1}, 0, 0, -1, -1,
     FFV1_HELP, false, nullptr},
    {"gif", OutputKind::video, Codec::gif, "GIF", "gif",
     "pal8", nullptr, false, 960, 800, 640, 400, 1, {25, 1}, 50, 65535, -1, -1,
     "animated GIF, a palette per frame, exact colours\n(default 960x800, 25 fps)", false, nullptr},
    {"png", OutputKind::png_sequence, Codec::png, "PNG", nullptr,
     "pal8", nullptr, false, 1600, 1200, 320, 200, 1, {70, 1}, 0, 0, -1, -1,
     "one PNG per frame; PATTERN holds one %d or %0Nd field,\nframes are numbered from 1 (%% is a percent sign)",
     true, "one PNG: the frame at --start"},
    {"rgb", OutputKind::raw_file, Codec::raw, "raw", nullptr,
     "rgb24", nullptr, true, 320, 200, 320, 200, 1, {70, 1}, 0, 0, -1, -1,
     RAW_HELP, false, nullptr},
    {nullptr, OutputKind::raw_stdout, Codec::raw, "raw", nullptr,
     "rgb24", nullptr, true, 320, 200, 320, 200, 1, {70, 1}, 0, 0, -1, -1,
     RAW_HELP, false, nullptr},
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
