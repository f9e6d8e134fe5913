// The colour table: 256 entries of three 6-bit components, loaded and read
// back through an index register and a data register, one component at a time.
#pragma once

#include <cstdint>

constexpr int DAC_ENTRIES = 256;

// Sets the entry that the next dac_write stores into (component red first).
void dac_set_write_index(std::uint8_t index);
// Stores the low 6 bits of value; after an entry's blue the index moves on.
void dac_write(std::uint8_t value);
// Sets the entry that the next dac_read returns (component red first).
void dac_set_read_index(std::uint8_t index);
// Returns the next held component, 0..63.
std::uint8_t dac_read();

// The whole colour table: 256 entries of (red, green, blue), each 0..63.
using DacColours = std::uint8_t[DAC_ENTRIES][3];

// The colours on display.
const DacColours& dac_colours();

// Clears every entry to black and resets both index registers.
void dac_reset();

// The 8-bit display value of a 6-bit component.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
