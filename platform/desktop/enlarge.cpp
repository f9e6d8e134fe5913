#include "platform/desktop/enlarge.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The taps of the output_size pixels of an axis whose source has
// source_size pixels.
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

}  // namespace

std::uint32_t blend_argb(std::uint32_t a, std::uint32_t b, int w) {
    const std::uint32_t wa = static_cast<std::uint32_t>(256 - w);
    const std::uint32_t wb = static_cast<std::uint32_t>(w);
    // Two channels at a time, 16 bits apart: each sum stays below 65536.
    const std::uint32_t rb = ((a & 0xFF00FFu) * wa + (b & 0xFF00FFu) * wb + 0x800080u) >> 8 & 0xFF00FFu;
    const std::uint32_t ag = (((a >> 8) & 0xFF00FFu) * wa + ((b >> 8) & 0xFF00FFu) * wb + 0x800080u) & 0xFF00FF00u;
    return rb | ag;
}

namespace {
// d = blend_argb(a, b, w) for n pixels, a byte at a time so that it
// vectorises: (x * (256 - w) + y * w + 128) / 256 stays below 65536.
[[gnu::noinline]] void blend_row(std::uint32_t* __restrict d, const std::uint32_t* __restrict a,
                                 const std::uint32_t* __restrict b, int n, int w) {
    auto* dd = reinterpret_cast<std::uint8_t*>(d);
    const auto* aa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* bb = reinterpret_cast<const std::uint8_t*>(b);
    const auto wa = static_cast<std::uint16_t>(256 - w);
    const auto wb = static_cast<std::uint16_t>(w);
    for (int i = 0; i < 4 * n; ++i)
        dd[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(aa[i] * wa + bb[i] * wb + 128) >> 8);
}

// d = each of the n pixels of s times `times`.
[[gnu::noinline]] void repeat_row(std::uint32_t* __restrict d, const std::uint32_t* __restrict s, int n, int times) {
    for (int x = 0; x < n; ++x) {
        const std::uint32_t v = s[x];
        for (int k = 0; k < times; ++k) *d++ = v;
    }
}
}  // namespace

const std::vector<RowSpan>& Enlarger::draw(const std::uint32_t* source, int source_w, int source_h, std::uint32_t* out,
                                           int pitch, int w, int h) {
    drawn_.clear();
    if (w <= 0 || h <= 0 || source_w <= 0 || source_h <= 0) return drawn_;
    const std::size_t row_bytes = static_cast<std::size_t>(source_w) * sizeof *source;
    const bool all = w != w_ || h != h_ || source_w != source_w_ || source_h != source_h_;
    if (all) {
        columns_ = axis_taps(source_w, w);
        rows_ = axis_taps(source_h, h);
        whole_across_ = w % source_w == 0 ? w / source_w : 0;
        wide_rows_.assign(whole_across_ == 0 ? static_cast<std::size_t>(source_h * w) : 0, 0);
        last_.assign(source, source + std::ptrdiff_t{source_w} * source_h);
        changed_.assign(static_cast<std::size_t>(source_h), 1);
        source_w_ = source_w;
        source_h_ = source_h;
        w_ = w;
        h_ = h;
    } else {
        for (int y = 0; y < source_h; ++y) {
            const std::uint32_t* s = source + std::ptrdiff_t{y} * source_w;
            std::uint32_t* l = last_.data() + std::ptrdiff_t{y} * source_w;
            changed_[static_cast<std::size_t>(y)] = std::memcmp(s, l, row_bytes) != 0;
            if (changed_[static_cast<std::size_t>(y)]) std::memcpy(l, s, row_bytes);
        }
    }
    // At a whole scale across, a row is a source row (or a blend of two)
    // with each pixel repeated. Otherwise every changed source row is first
    // filtered across into a wide row, and an output row is a copy of one
    // wide row or a blend of two. Either way a row with the same taps as the
    // row above is a copy of it.
    const int times = whole_across_;
    if (times == 0) {
        for (int y = 0; y < source_h; ++y) {
            if (!changed_[static_cast<std::size_t>(y)]) continue;
            const std::uint32_t* s = source + std::ptrdiff_t{y} * source_w;
            std::uint32_t* d = wide_rows_.data() + std::ptrdiff_t{y} * w;
            for (int x = 0; x < w; ++x) {
                const AxisTap& t = columns_[static_cast<std::size_t>(x)];
                d[x] = t.weight == 0 ? s[t.a] : blend_argb(s[t.a], s[t.b], t.weight);
            }
        }
    } else {
        blended_.resize(static_cast<std::size_t>(source_w));
    }
    const std::size_t out_bytes = static_cast<std::size_t>(w) * sizeof *out;
    for (int y = 0; y < h; ++y) {
        const AxisTap& t = rows_[static_cast<std::size_t>(y)];
        if (!changed_[static_cast<std::size_t>(t.a)] && !changed_[static_cast<std::size_t>(t.b)]) continue;
        std::uint32_t* d = out + std::ptrdiff_t{y} * pitch;
        const bool below_last = !drawn_.empty() && drawn_.back().end == y;
        if (below_last) {
            drawn_.back().end = y + 1;
        } else {
            drawn_.push_back({y, y + 1});
        }
        const AxisTap* above = y > 0 ? &rows_[static_cast<std::size_t>(y) - 1] : nullptr;
        if (below_last && above->a == t.a && above->b == t.b && above->weight == t.weight) {
            std::memcpy(d, d - pitch, out_bytes);
        } else if (times != 0) {
            const std::uint32_t* ra = source + std::ptrdiff_t{t.a} * source_w;
            if (t.weight != 0) {
                blend_row(blended_.data(), ra, source + std::ptrdiff_t{t.b} * source_w, source_w, t.weight);
                ra = blended_.data();
            }
            repeat_row(d, ra, source_w, times);
        } else {
            const std::uint32_t* ra = wide_rows_.data() + std::ptrdiff_t{t.a} * w;
            if (t.weight == 0)
                std::memcpy(d, ra, out_bytes);
            else
                blend_row(d, ra, wide_rows_.data() + std::ptrdiff_t{t.b} * w, w, t.weight);
        }
    }
    return drawn_;
}
