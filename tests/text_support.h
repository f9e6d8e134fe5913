// Shared by the text tests: an independent replay of the show's random
// generator, and the number of ink pixels a text puts into the strip.
#pragma once

#include <bit>
#include <cstdint>

#include "text/font.h"

// The generator followed from its initial state, so tests can tell which
// draws a routine made.
struct Replay {
    std::uint32_t state = 1;
    int next() {
        state = state * 22695477u + 1u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
    void skip(long n) {
        for (long i = 0; i < n; ++i) next();
    }
};

// Lit strip pixels of a text drawn in the font.
inline long ink_pixels(const char* text) {
    long n = 0;
    for (; *text != '\0'; ++text)
        for (int r = 0; r < 8; ++r) n += std::popcount(font8x8[static_cast<unsigned char>(*text) * 8 + r]);
    return n;
}
