// Particle ring: the angle tables, the two elliptical rings and the decay.
#pragma once

#include <cstdint>

#include "scenes/scenes.h"
#include "video/video.h"

constexpr int RING_ANGLES = 361;  // 0..360 degrees, both ends included

struct RingTables {
    float cosine[RING_ANGLES];
    float sine[RING_ANGLES];
};

void build_ring_tables(RingTables& tables);

// Half-axis factors of the rings at phase t: a_factor within -70..70,
// b_factor within -60..60.
struct RingFactors {
    std::int16_t a_factor;
    std::int16_t b_factor;
    bool operator==(const RingFactors&) const = default;
};

RingFactors ring_factors(float t);

// The point of each ring at angle a (0..360).
struct RingPoints {
    std::int16_t x1;
    std::int16_t y1;
    std::int16_t x2;
    std::int16_t y2;
    bool operator==(const RingPoints&) const = default;
};

// For factors within the ranges of ring_factors.
RingPoints ring_points(const RingTables& tables, RingFactors f, int a);

// Both rings into dest in random colours 0..254: 722 draws, for each angle
// the first ring's before the second's.
void draw_rings(const RingTables& tables, RingFactors f, PixelBuffer& dest);

// One in-place decay pass over x 70..229, y 20..179 of buffer.
void decay_pass(PixelBuffer& buffer);
