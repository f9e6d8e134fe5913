// Opening scene: the title lines and the fire that burns beneath them.
#pragma once

#include <cstdint>

#include "text/pages.h"
#include "video/video.h"

// A seed pixel from a draw r: 255 for 0..16383, 0 for 16384..32767.
std::uint8_t fire_seed(std::int16_t r);

// Row 199 of dest from 320 draws, column 0 first.
void fire_seed_row(PixelBuffer& dest);

// One in-place propagation pass over x 1..318, rows 198 up to 76.
void fire_propagate(PixelBuffer& buffer);
