// The words the tests share about buffers and colours: a pixel by its
// position, the box of lit pixels, all zero, DAC black, a palette on the DAC.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "tests/lit_box.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/video.h"

inline std::uint8_t& at(PixelBuffer* b, int x, int y) { return b->pixels[y * SCREEN_WIDTH + x]; }
inline std::uint8_t at(const PixelBuffer& b, int x, int y) { return b.pixels[y * SCREEN_WIDTH + x]; }

// Every byte of a pixel buffer or the text strip is 0.
template <class Buffer>
bool all_zero(const Buffer& b) {
    return std::all_of(std::begin(b.pixels), std::end(b.pixels), [](std::uint8_t v) { return v == 0; });
}

// The number of pixels that are not 0.
inline int lit_pixels(const PixelBuffer& b) {
    return static_cast<int>(PIXEL_BUFFER_BYTES - std::count(std::begin(b.pixels), std::end(b.pixels), 0));
}

// True when box is empty or lies within area.
inline bool within(const Box& box, const Box& area) {
    return box.empty() ||
           (box.left >= area.left && box.right <= area.right && box.top >= area.top && box.bottom <= area.bottom);
}

// The box of the pixels that are not 0.
inline Box lit_box(const PixelBuffer& b) {
    return lit_box(SCREEN_WIDTH, SCREEN_HEIGHT, [&](int x, int y) { return at(b, x, y) != 0; });
}

// The first and last column of row y holding value, or {-1, -1}.
inline std::pair<int, int> columns_with(const PixelBuffer& b, int y, std::uint8_t value) {
    int left = -1, right = -1;
    for (int x = 0; x < SCREEN_WIDTH; ++x)
        if (at(b, x, y) == value) {
            if (left < 0) left = x;
            right = x;
        }
    return {left, right};
}

// Every entry of the colours is black (the DAC's own by default).
inline bool dac_black(const DacColours& dac = dac_colours()) {
    return std::all_of(std::begin(dac), std::end(dac), [](const auto& e) { return (e[0] | e[1] | e[2]) == 0; });
}

// The colours hold p as the hardware keeps it (the low 6 bits).
inline bool dac_holds(const Palette& p, const DacColours& dac = dac_colours()) {
    for (int i = 0; i < DAC_ENTRIES; ++i)
        if (dac[i][0] != (p.red[i] & 63) || dac[i][1] != (p.green[i] & 63) || dac[i][2] != (p.blue[i] & 63))
            return false;
    return true;
}

// The palette that build makes.
inline Palette built(void (*build)(Palette&)) {
    Palette p;
    build(p);
    return p;
}
