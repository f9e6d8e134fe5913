// Lens over the greetings picture: tables, the lens path and the samples.
#pragma once

#include <cstdint>

#include "scenes/scenes.h"
#include "video/video.h"

constexpr int LENS_ANGLES = 360;
constexpr int LENS_RADIUS = 31;

constexpr int LENS_SPAN = 2 * LENS_RADIUS + 1;  // sample offsets -31..31 from the centre

struct LensTables {
    float sine[LENS_ANGLES];
    float cosine[LENS_ANGLES];
    // The samples as one map, the same for every centre of the lens path:
    // each destination pixel the samples reach, once, and the picture pixel
    // it ends up with (that of the last sample to reach it), both as offsets
    // from the centre pixel, in rising order of destination.
    int hits;
    std::int16_t destination[LENS_SPAN * LENS_SPAN];
    std::int16_t source[LENS_SPAN * LENS_SPAN];
};

// The sine and cosine tables, then the map from them.
void build_lens_tables(LensTables& tables);

struct LensCentre {
    std::int16_t cx;
    std::int16_t cy;
    bool operator==(const LensCentre&) const = default;
};

// The lens centre at phase t: cx within 37..279, cy within 35..159.
LensCentre lens_centre(float t);

struct LensPoint {
    std::int16_t x;
    std::int16_t y;
    bool operator==(const LensPoint&) const = default;
};

// The destination pixel of the sample at radius r (0..31) and angle a (0..359).
LensPoint lens_sample(const LensTables& tables, LensCentre c, int r, int a);

// The lens into dest: each sample at radius r takes the source pixel r / 4
// columns right and r / 4 rows down of its destination. Drawn from the map,
// for centres within the ranges of lens_centre.
void draw_lens(const LensTables& tables, LensCentre c, const PixelBuffer& source, PixelBuffer& dest);
