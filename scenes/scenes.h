// The timed scenes, one source file each. closing_scene lives with the text
// pages (text/pages.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "video/timing.h"

void opening_scene();
void relief_scene(std::int16_t variant);
void blob_scene(std::int16_t variant);
void lens_scene();
void ring_scene();

// One horizontal span of a shape centred on column 159.5: columns
// x0 .. 319 - x0 of row y, that is 2 * (160 - x0) pixels.
struct SpanEntry {
    std::int16_t x0;
    std::int16_t y;
};

// A whole-degree angle in radians: (a * pi) / 180 in extended precision,
// rounded to double where it goes to sin or cos.
inline double degree_radians(int a) {
    return static_cast<double>(static_cast<long double>(a) * PI / 180.0L);
}

// A motion phase t / divisor in radians, rounded to double for sin or cos.
inline double phase_radians(float t, float divisor) {
    return static_cast<double>(static_cast<long double>(t) / divisor);
}

// Single-precision sine and cosine of the whole degrees 0 .. count - 1.
inline void build_degree_tables(float* sine, float* cosine, int count) {
    for (int a = 0; a < count; ++a) {
        const double r = degree_radians(a);
        sine[a] = static_cast<float>(std::sin(r));
        cosine[a] = static_cast<float>(std::cos(r));
    }
}
