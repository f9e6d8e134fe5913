#include "platform/sdl/enlarge.h"

#include <algorithm>
#include <cstring>

std::vector<AxisTap> axis_taps(int source_size, int output_size) {
    const int n = (output_size + source_size - 1) / source_size;
    const std::int64_t enlarged = static_cast<std::int64_t>(source_size) * n;
    std::vector<AxisTap> taps(static_cast<std::size_t>(output_size));
    for (int x = 0; x < output_size; ++x) {
        // The centre of output pixel x in enlarged pixels, less half a
        // pixel: u = ((2x + 1) * enlarged - output_size) / (2 * output_size).
        const std::int64_t num = (2 * static_cast<std::int64_t>(x) + 1) * enlarged - output_size;
        const std::int64_t den = 2 * static_cast<std::int64_t>(output_size);
        std::int64_t i0 = num >= 0 ? num / den : -1;
        std::int64_t rem = num >= 0 ? num % den : 0;
        if (i0 < 0) i0 = 0;
        const std::int64_t i1 = std::min(i0 + 1, enlarged - 1);
        AxisTap& t = taps[static_cast<std::size_t>(x)];
        t.a = static_cast<int>(i0 / n);
        t.b = static_cast<int>(i1 / n);
        t.weight = t.a == t.b ? 0 : static_cast<int>((rem * 256 + output_size) / den);
        if (t.weight == 0) t.b = t.a;
    }
    return taps;
}

std::uint32_t blend_argb(std::uint32_t a, std::uint32_t b, int w) {
    const std::uint32_t wa = static_cast<std::uint32_t>(256 - w);
    const std::uint32_t wb = static_cast<std::uint32_t>(w);
    // Two channels at a time, 16 bits apart: each sum stays below 65536.
    const std::uint32_t rb = ((a & 0xFF00FFu) * wa + (b & 0xFF00FFu) * wb + 0x800080u) >> 8 & 0xFF00FFu;
    const std::uint32_t ag = (((a >> 8) & 0xFF00FFu) * wa + ((b >> 8) & 0xFF00FFu) * wb + 0x800080u) & 0xFF00FF00u;
    return rb | ag;
}

void Enlarger::draw(const std::uint32_t* source, int source_w, int source_h, std::uint32_t* out, int pitch, int w,
                    int h) {
    if (w <= 0 || h <= 0) return;
    if (w != w_ || h != h_ || source_w != source_w_ || source_h != source_h_) {
        columns_ = axis_taps(source_w, w);
        rows_ = axis_taps(source_h, h);
        wide_rows_.assign(static_cast<std::size_t>(source_h) * w, 0);
        source_w_ = source_w;
        source_h_ = source_h;
        w_ = w;
        h_ = h;
    }
    // Across first, once per source row; then each output row is a copy of
    // one wide row or a blend of two.
    for (int y = 0; y < source_h; ++y) {
        const std::uint32_t* s = source + static_cast<std::size_t>(y) * source_w;
        std::uint32_t* d = wide_rows_.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const AxisTap& t = columns_[static_cast<std::size_t>(x)];
            d[x] = t.weight == 0 ? s[t.a] : blend_argb(s[t.a], s[t.b], t.weight);
        }
    }
    for (int y = 0; y < h; ++y) {
        const AxisTap& t = rows_[static_cast<std::size_t>(y)];
        std::uint32_t* d = out + static_cast<std::size_t>(y) * pitch;
        const std::uint32_t* ra = wide_rows_.data() + static_cast<std::size_t>(t.a) * w;
        if (t.weight == 0) {
            std::memcpy(d, ra, static_cast<std::size_t>(w) * sizeof *d);
        } else {
            const std::uint32_t* rb = wide_rows_.data() + static_cast<std::size_t>(t.b) * w;
            for (int x = 0; x < w; ++x) d[x] = blend_argb(ra[x], rb[x], t.weight);
        }
    }
}
