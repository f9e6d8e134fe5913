// The 8x8 character table: 8 bytes per character for codes 0..127, top row
// first, bit 7 the leftmost pixel. Codes without a glyph are blank.
#pragma once

#include <cstdint>

extern const std::uint8_t font8x8[128 * 8];
