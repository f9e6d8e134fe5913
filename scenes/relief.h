// Spotlight relief: the spot outline, its path and the shading under it.
#pragma once

#include <cstdint>

#include "scenes/scenes.h"
#include "video/video.h"

constexpr int SPOT_ENTRIES = 180;

// Spans of an ellipse with half-axes 75 across and 56 down centred on
// (160, 100), one per degree of the left half.
void build_spot_table(SpanEntry (&table)[SPOT_ENTRIES]);

struct SpotOffsets {
    std::int16_t ox;
    std::int16_t oy;
    bool operator==(const SpotOffsets&) const = default;
};

// The spot's offset from the centre at phase t.
SpotOffsets spot_offsets(float t);

// The next phase: t + 0.8 (the double), rounded to single precision.
float relief_phase_step(float t);

// Shades the spot at the given offset into dest from the slopes of source.
// Pixels outside x 1..318, y 1..198 are skipped unread. Each pixel of the
// spot is shaded once; the table's x0 lie within 0..160, as build_spot_table
// makes them.
void shade_spot(const SpanEntry (&table)[SPOT_ENTRIES], SpotOffsets offsets, const PixelBuffer& source,
                PixelBuffer& dest);
