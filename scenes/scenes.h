// The timed scenes, one source file each. closing_scene lives with the text
// pages (text/pages.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "video/precision.h"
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

// Single-precision sine and cosine of the whole degrees 0 .. count - 1.
inline void build_degree_tables(float* sine, float* cosine, int count) {
    for (int a = 0; a < count; ++a) {
        const double r = degree_radians(a);
        sine[a] = static_cast<float>(std::sin(r));
        cosine[a] = static_cast<float>(std::cos(r));
    }
}
