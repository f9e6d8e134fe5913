/*
 * Writes three planes one after another into out: luma at full size, then Cb, then Cr at half size
 * each way. Each value starts from the RGB pixel that source picks for an output position. Chroma
 * is converted per pixel, averaged in floating point and rounded once at the end.
 */
#include "tests/reference/yuv420.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// The centre (i + 0.5) * source_n / n with both sides doubled to stay in integers: i = 3 from 320
// to 640 gives 2240 / 1280 = 1.
int source_index(int i, int source_n, int n) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source_n / (2 * static_cast<std::int64_t>(n)));
}

}  // namespace

void rgb_to_yuv420_reference(const std::uint8_t* rgb, int src_width, int src_height, int out_width,
                             int out_height, std::uint8_t* out) {
    constexpr double KR = 0.2126, KB = 0.0722, KG = 1 - KR - KB;
    const auto y_of = [&](std::size_t i) {
        return KR * rgb[3 * i] + KG * rgb[3 * i + 1] + KB * rgb[3 * i + 2];
    };
    // Blue minus luma reaches at most (1 - KB) * 255 either way, so the result stays within
    // 16..240.
    const auto cb_of = [&](std::size_t i) { return 128 + 224 * (rgb[3 * i + 2] - y_of(i)) / (2 * (1 - KB)) / 255; };
    const auto cr_of = [&](std::size_t i) { return 128 + 224 * (rgb[3 * i] - y_of(i)) / (2 * (1 - KR)) / 255; };
    const auto source = [&](int x, int y) {
        return static_cast<std::size_t>(source_index(y, src_height, out_height)) * static_cast<std::size_t>(src_width) +
               static_cast<std::size_t>(source_index(x, src_width, out_width));
    };
    std::uint8_t* p = out;
    for (int y = 0; y < out_height; ++y)
        for (int x = 0; x < out_width; ++x)
            *p++ = static_cast<std::uint8_t>(std::clamp(std::lround(16 + 219 * y_of(source(x, y)) / 255), 0L, 255L));
    for (const bool blue : {true, false})
        for (int cy = 0; cy < out_height / 2; ++cy)
            for (int cx = 0; cx < out_width / 2; ++cx) {
                const auto plane = [&](std::size_t i) { return blue ? cb_of(i) : cr_of(i); };
                const double sum = plane(source(2 * cx, 2 * cy)) + plane(source(2 * cx + 1, 2 * cy)) +
                                   plane(source(2 * cx, 2 * cy + 1)) + plane(source(2 * cx + 1, 2 * cy + 1));
                *p++ = static_cast<std::uint8_t>(sum / 4 + 0.5);
            }
}
