// The capture tool's yuv420p frames made the plain way, each sample on its
// own: the yardstick for rgb_to_yuv420, built into the tests only.
#pragma once

#include <cstdint>

// rgb: src_width x src_height RGB24; out: out_width x out_height yuv420p
// (BT.709, studio range), each pixel the source pixel under its centre, each
// chroma sample the mean of its 2x2 pixels, summed in reading order.
void rgb_to_yuv420_reference(const std::uint8_t* rgb, int src_width, int src_height, int out_width,
                             int out_height, std::uint8_t* out);
