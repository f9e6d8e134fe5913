// Twin blobs: the disc outline, the motion of the two discs and the smoke.
#pragma once

#include <cstdint>

#include "scenes/scenes.h"
#include "video/video.h"

constexpr int DISC_ENTRIES = 60;

// Spans of a disc of radius 9 centred on (160, 100), one per 3 degrees of
// the left half circle.
void build_disc_table(SpanEntry (&table)[DISC_ENTRIES]);

struct BlobOffsets {
    std::int16_t a_dx;
    std::int16_t a_dy;
    std::int16_t b_dx;
    std::int16_t b_dy;
    bool operator==(const BlobOffsets&) const = default;
};

// The two discs' offsets from the centre at phase t; divisor, 15 or 18 by
// variant, sets the speed of a_dx and b_dy.
BlobOffsets blob_offsets(float t, std::int16_t divisor);

// Both discs in colour 255 into dest, disc A before disc B per pixel.
void draw_discs(const SpanEntry (&table)[DISC_ENTRIES], const BlobOffsets& offsets, PixelBuffer& dest);

// One in-place smoke pass over x 60..229, y 30..169 of buffer.
void smoke_pass(PixelBuffer& buffer);
