// The 8x8 character table: 8 bytes per character for codes 0..127, top row
// first, bit 7 the leftmost pixel. Codes without a glyph are blank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t FONT_BYTES = 128 * 8;

extern const std::array<std::uint8_t, FONT_BYTES> font8x8;
