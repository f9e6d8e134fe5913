// Lens over the greetings picture: tables, the lens path and the samples.
#pragma once

#include <cstdint>

#include "scenes/scenes.h"

constexpr int LENS_ANGLES = 360;
constexpr int LENS_RADIUS = 31;

struct LensTables {
    float sine[LENS_ANGLES];
    float cosine[LENS_ANGLES];
};

void build_lens_tables(LensTables& tables);

struct LensCentre {
    std::int16_t cx;
    std::int16_t cy;
};

// The lens centre at phase t: cx within 37..279, cy within 35..159.
LensCentre lens_centre(float t);

struct LensPoint {
    std::int16_t x;
    std::int16_t y;
};

// The destination pixel of the sample at radius r (0..31) and angle a (0..359).
LensPoint lens_sample(const LensTables& tables, LensCentre c, int r, int a);

// The lens into backbuffer: each sample at radius r takes the picture pixel
// r / 4 columns right and r / 4 rows down of its destination.
void draw_lens(const LensTables& tables, LensCentre c);
