/*
 * Keeps the colour table behind separate write and read cursors, so reading back never disturbs a
 * load.
 */
#include "video/dac.h"

#include <cstring>

namespace {
DacColours colours;
int write_entry = 0, write_component = 0;
int read_entry = 0, read_component = 0;

void step(int& entry, int& component) {
    if (++component == 3) {
        component = 0;
        // The mask wraps entry 255 to 0, so 768 writes from entry 0 bring the cursor back to its
        // start.
        entry = (entry + 1) & 0xFF;
    }
}
}  // namespace

void dac_set_write_index(std::uint8_t index) {
    write_entry = index;
    write_component = 0;
}

void dac_write(std::uint8_t value) {
    // The mask bounds what is held: 255 is stored as 63, 64 as 0.
    colours[write_entry][write_component] = value & 0x3F;
    step(write_entry, write_component);
}

void dac_set_read_index(std::uint8_t index) {
    read_entry = index;
    read_component = 0;
}

std::uint8_t dac_read() {
    const std::uint8_t v = colours[read_entry][read_component];
    step(read_entry, read_component);
    return v;
}

const DacColours& dac_colours() { return colours; }

void dac_reset() {
    std::memset(colours, 0, sizeof colours);
    write_entry = write_component = read_entry = read_component = 0;
}
