// RGB24 frames as yuv420p, as H.264 is handed them.
#pragma once

#include <cstdint>
#include <vector>

// rgb: src_width x src_height RGB24. out: out_width x out_height yuv420p (BT.709,
// studio range), each output pixel the source pixel under its centre, each
// chroma sample the mean of its 2x2 pixels. Both output sides are even.
void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out);
// The same with its working space kept by the caller, from frame to frame.
struct YuvScratch {
    std::vector<std::uint8_t> luma;
    std::vector<double> cb, cr;
    std::vector<int> column;
    struct Run {
        int column, length;  // an output row's run of one source column
    };
    std::vector<Run> runs;
    struct Pair {
        int left, right;  // a chroma sample's source columns; -1: the sample before's
    };
    std::vector<Pair> pairs;
    // Each colour's values, worked out once: a frame has few colours.
    struct Colour {
        std::uint32_t key;  // 0xRRGGBB; an impossible key marks an empty entry
        std::uint8_t luma;
        double cb, cr;
    };
    std::vector<Colour> colours;
};
void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out, YuvScratch& scratch);
