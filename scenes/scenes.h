// The timed scenes, one source file each. closing_scene lives with the text
// pages (text/pages.h).
#pragma once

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
