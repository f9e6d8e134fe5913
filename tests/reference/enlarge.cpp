/*
 * Repeats each source pixel into an nx by ny block, resamples that picture across to the output
 * width, then resamples the result down to the output height. Both passes take positions and
 * weights from sample and mix pixels with channel_blend, so channels are rounded once per pass and
 * swapping the passes could change results.
 */
#include "tests/reference/enlarge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
std::uint32_t channel_blend(std::uint32_t a, std::uint32_t b, double frac) {
    // The weights of a and b sum to 256: a frac of 0.75 gives w = 192 for b and 64 for a.
    const int w = static_cast<int>(frac * 256 + 0.5);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t ca = a >> shift & 0xFF;
        const std::uint32_t cb = b >> shift & 0xFF;
        // The largest sum, 255 * 256 + 128 = 65408, still divides to 255, so no channel carries
        // into the next.
        out |= (ca * static_cast<std::uint32_t>(256 - w) + cb * static_cast<std::uint32_t>(w) + 128) / 256 << shift;
    }
    return out;
}

// Linear filter along one axis of an image of size `from` to size `to`:
// output pixel i samples at (i + 0.5) * from / to - 0.5, clamped to the edge.
struct Sample {
    int i0, i1;
    double frac;
};

Sample sample(int i, int from, int to) {
    const double u = (i + 0.5) * from / to - 0.5;
    if (u <= 0) return {0, 0, 0};
    const int i0 = static_cast<int>(u);
    // At the last pixel i0 + 1 can equal from, hence the clamp.
    return {i0, std::min(i0 + 1, from - 1), u - i0};
}
}  // namespace

std::vector<std::uint32_t> enlarge_reference(const std::vector<std::uint32_t>& src, int sw, int sh, int w, int h) {
    // Rounds up, so pw is at least w: 641 from 320 gives 3.
    const int nx = (w + sw - 1) / sw;
    const int ny = (h + sh - 1) / sh;
    const int pw = sw * nx;
    const int ph = sh * ny;
    std::vector<std::uint32_t> big(static_cast<std::size_t>(pw) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) big[static_cast<std::size_t>(y) * pw + x] = src[(y / ny) * sw + x / nx];
    std::vector<std::uint32_t> across(static_cast<std::size_t>(ph) * w);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < w; ++x) {
            const Sample s = sample(x, pw, w);
            across[static_cast<std::size_t>(y) * w + x] = channel_blend(
                big[static_cast<std::size_t>(y) * pw + s.i0], big[static_cast<std::size_t>(y) * pw + s.i1], s.frac);
        }
    std::vector<std::uint32_t> out(static_cast<std::size_t>(h) * w);
    for (int y = 0; y < h; ++y) {
        const Sample s = sample(y, ph, h);
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * w + x] = channel_blend(
                across[static_cast<std::size_t>(s.i0) * w + x], across[static_cast<std::size_t>(s.i1) * w + x], s.frac);
    }
    return out;
}
