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
    const auto at = [&](int row, int x) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(src_width) +
               static_cast<std::size_t>(column[static_cast<std::size_t>(x)]);
    };

    const std::size_t out_row = static_cast<std::size_t>(out_width);
    for (int y = 0, previous = -1; y < out_height; ++y) {
        const int row = source_index(y, src_height, out_height);
        std::uint8_t* line = out + static_cast<std::size_t>(y) * out_row;
        if (row == previous)
            std::memcpy(line, line - out_row, out_row);  // the same source row as the line above
        else
            for (int x = 0; x < out_width; ++x) line[x] = luma[at(row, x)];
        previous = row;
    }
    const int chroma_width = out_width / 2, chroma_height = out_height / 2;
    const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
    std::uint8_t* cb_plane = out + out_row * static_cast<std::size_t>(out_height);
    std::uint8_t* cr_plane = cb_plane + chroma_bytes;
    const std::size_t chroma_row = static_cast<std::size_t>(chroma_width);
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
        for (int cx = 0; cx < chroma_width; ++cx) {
            const std::size_t left = static_cast<std::size_t>(2 * cx);
            if (cx > 0 && column[left] == column[left - 2] && column[left + 1] == column[left - 1]) {
                cb_line[cx] = cb_line[cx - 1];  // the same source pixels as the sample before
                cr_line[cx] = cr_line[cx - 1];
                continue;
            }
            const std::size_t a = at(top, 2 * cx), b = at(top, 2 * cx + 1), c = at(bottom, 2 * cx),
                              d = at(bottom, 2 * cx + 1);
            // Means of values within 16..240: rounding needs no clamp.
            cb_line[cx] = static_cast<std::uint8_t>((cb[a] + cb[b] + cb[c] + cb[d]) / 4 + 0.5);
            cr_line[cx] = static_cast<std::uint8_t>((cr[a] + cr[b] + cr[c] + cr[d]) / 4 + 0.5);
        }
    }
}

