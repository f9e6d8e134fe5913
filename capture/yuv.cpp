#include "capture/yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The source column or row under the centre of output pixel i of n.
int source_index(int i, int source_n, int n) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source_n / (2 * static_cast<std::int64_t>(n)));
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out) {
    YuvScratch scratch;
    rgb_to_yuv420(rgb, src_width, src_height, out_width, out_height, out, scratch);
}

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out, YuvScratch& scratch) {
    // BT.709 in studio range: Y 16..235, Cb and Cr 128 +- 112.
    constexpr double KR = 0.2126, KB = 0.0722, KG = 1 - KR - KB;
    const std::size_t pixels = static_cast<std::size_t>(src_width) * static_cast<std::size_t>(src_height);
    std::vector<std::uint8_t>& luma = scratch.luma;
    std::vector<double>&cb = scratch.cb, &cr = scratch.cr;
    luma.resize(pixels);
    cb.resize(pixels);
    cr.resize(pixels);
    // A table by colour, each entry holding the last colour that hashed there.
    constexpr std::size_t COLOUR_SLOTS = 1024;
    constexpr std::uint32_t EMPTY = 0xffffffff;
    std::vector<YuvScratch::Colour>& colours = scratch.colours;
    if (colours.size() != COLOUR_SLOTS) colours.assign(COLOUR_SLOTS, YuvScratch::Colour{EMPTY, 0, 0, 0});
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t key = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                                  static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        YuvScratch::Colour& c = colours[(key * 2654435761u) >> 22];
        if (c.key != key) {
            const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const double y = KR * r + KG * g + KB * b;
            c = {key, to_byte(16 + 219 * y / 255), 128 + 224 * (b - y) / (2 * (1 - KB)) / 255,
                 128 + 224 * (r - y) / (2 * (1 - KR)) / 255};
        }
        luma[i] = c.luma;
        cb[i] = c.cb;
        cr[i] = c.cr;
    }
    std::vector<int>& column = scratch.column;
    column.resize(static_cast<std::size_t>(out_width));
    for (int x = 0; x < out_width; ++x) column[static_cast<std::size_t>(x)] = source_index(x, src_width, out_width);
    // The output row as runs of one source column each (columns only grow
    // along a row), and whether every run is as long as the first.
    std::vector<YuvScratch::Run>& runs = scratch.runs;
    runs.clear();
    for (int x = 0; x < out_width; ++x)
        if (runs.empty() || runs.back().column != column[static_cast<std::size_t>(x)])
            runs.push_back({column[static_cast<std::size_t>(x)], 1});
        else
            ++runs.back().length;
    const int run_length = runs.front().length;
    const bool even_runs =
        run_length <= 8 && std::all_of(runs.begin(), runs.end(), [&](const YuvScratch::Run& r) { return r.length == run_length; });

    const std::size_t out_row = static_cast<std::size_t>(out_width);
    for (int y = 0, previous = -1; y < out_height; ++y) {
        const int row = source_index(y, src_height, out_height);
        std::uint8_t* line = out + static_cast<std::size_t>(y) * out_row;
        if (row == previous) {
            std::memcpy(line, line - out_row, out_row);  // the same source row as the line above
        } else {
            const std::uint8_t* source = luma.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(src_width);
            std::uint8_t* p = line;
            std::size_t r = 0;
            if (even_runs) {
                // Eight bytes of the run's value at a time, within the line;
                // the next run writes over what lies past this one's end.
                for (; r + 1 < runs.size() && p + 8 <= line + out_row; ++r, p += run_length) {
                    const std::uint64_t eight = source[runs[r].column] * std::uint64_t{0x0101010101010101};
                    std::memcpy(p, &eight, sizeof eight);
                }
            }
            for (; r < runs.size(); ++r, p += runs[r - 1].length) std::memset(p, source[runs[r].column], static_cast<std::size_t>(runs[r].length));
        }
        previous = row;
    }

    // Each chroma sample's two source columns, or -1 where it takes the
    // same ones as the sample before it.
    const int chroma_width = out_width / 2, chroma_height = out_height / 2;
    std::vector<YuvScratch::Pair>& pairs = scratch.pairs;
    pairs.resize(static_cast<std::size_t>(chroma_width));
    for (int cx = 0; cx < chroma_width; ++cx) {
        const std::size_t left = static_cast<std::size_t>(2 * cx);
        pairs[static_cast<std::size_t>(cx)] =
            cx > 0 && column[left] == column[left - 2] && column[left + 1] == column[left - 1]
                ? YuvScratch::Pair{-1, -1}
                : YuvScratch::Pair{column[left], column[left + 1]};
    }
    const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
    std::uint8_t* cb_plane = out + out_row * static_cast<std::size_t>(out_height);
    std::uint8_t* cr_plane = cb_plane + chroma_bytes;
    const std::size_t chroma_row = static_cast<std::size_t>(chroma_width);
    const std::size_t source_row = static_cast<std::size_t>(src_width);
    for (int cy = 0, previous_top = -1, previous_bottom = -1; cy < chroma_height; ++cy) {
        const int top = source_index(2 * cy, src_height, out_height);
        const int bottom = source_index(2 * cy + 1, src_height, out_height);
        std::uint8_t* cb_line = cb_plane + static_cast<std::size_t>(cy) * chroma_row;
        std::uint8_t* cr_line = cr_plane + static_cast<std::size_t>(cy) * chroma_row;
        if (top == previous_top && bottom == previous_bottom) {
            // The same source pixels as the row above: the same samples.
            std::memcpy(cb_line, cb_line - chroma_row, chroma_row);
            std::memcpy(cr_line, cr_line - chroma_row, chroma_row);
            continue;
        }
        previous_top = top;
        previous_bottom = bottom;
        const double* cb_top = cb.data() + static_cast<std::size_t>(top) * source_row;
        const double* cb_bottom = cb.data() + static_cast<std::size_t>(bottom) * source_row;
        const double* cr_top = cr.data() + static_cast<std::size_t>(top) * source_row;
        const double* cr_bottom = cr.data() + static_cast<std::size_t>(bottom) * source_row;
        if (top == bottom) {
            // Both rows of the samples from one source row (every row of
            // an even enlargement): the same sums, from half the loads.
            for (int cx = 0; cx < chroma_width; ++cx) {
                const YuvScratch::Pair pair = pairs[static_cast<std::size_t>(cx)];
                if (pair.left < 0) {
                    cb_line[cx] = cb_line[cx - 1];
                    cr_line[cx] = cr_line[cx - 1];
                    continue;
                }
                const auto l = static_cast<std::size_t>(pair.left), r = static_cast<std::size_t>(pair.right);
                const double cb_l = cb_top[l], cb_r = cb_top[r], cr_l = cr_top[l], cr_r = cr_top[r];
                cb_line[cx] = static_cast<std::uint8_t>((cb_l + cb_r + cb_l + cb_r) / 4 + 0.5);
                cr_line[cx] = static_cast<std::uint8_t>((cr_l + cr_r + cr_l + cr_r) / 4 + 0.5);
            }
            continue;
        }
        for (int cx = 0; cx < chroma_width; ++cx) {
            const YuvScratch::Pair pair = pairs[static_cast<std::size_t>(cx)];
            if (pair.left < 0) {
                cb_line[cx] = cb_line[cx - 1];  // the same source pixels as the sample before
                cr_line[cx] = cr_line[cx - 1];
                continue;
            }
            const auto l = static_cast<std::size_t>(pair.left), r = static_cast<std::size_t>(pair.right);
            // Means of values within 16..240: rounding needs no clamp.
            cb_line[cx] = static_cast<std::uint8_t>((cb_top[l] + cb_top[r] + cb_bottom[l] + cb_bottom[r]) / 4 + 0.5);
            cr_line[cx] = static_cast<std::uint8_t>((cr_top[l] + cr_top[r] + cr_bottom[l] + cr_bottom[r]) / 4 + 0.5);
        }
    }
}

