// The straightforward versions of the optimised scene kernels, pixel by
// pixel as the rules read: the yardsticks the tests compare the fast kernels
// with bit for bit and the benchmarks time them against. They are built into
// the tests and benchmarks only.
#pragma once

#include "scenes/blobs.h"
#include "scenes/lens.h"
#include "scenes/opening.h"
#include "scenes/relief.h"
#include "scenes/ring.h"
#include "video/video.h"

// The same pass as a plain column-by-column scan, pixel by pixel; the
// yardstick for fire_propagate.
void fire_propagate_reference(PixelBuffer& buffer);

// The same pass read and written pixel by pixel; the yardstick for smoke_pass.
void smoke_pass_reference(PixelBuffer& buffer);

// The same shading span by span and pixel by pixel, as the table lists them;
// the yardstick for shade_spot.
void shade_spot_reference(const SpanEntry (&table)[SPOT_ENTRIES], SpotOffsets offsets, const PixelBuffer& source,
                          PixelBuffer& dest);

// The same lens sample by sample, from the sine and cosine tables; the
// yardstick for draw_lens.
void draw_lens_reference(const LensTables& tables, LensCentre c, const PixelBuffer& source, PixelBuffer& dest);

// The same points from the extended-precision sums themselves; the
// yardstick for ring_points.
RingPoints ring_points_reference(const RingTables& tables, RingFactors f, int a);

// The same pass read and written pixel by pixel; the yardstick for decay_pass.
void decay_pass_reference(PixelBuffer& buffer);
