/*
 * Draws numbers from one shared state; the first after a reset is 346.
 */
#include "video/random.h"

namespace {
std::uint32_t random_state = 1;
}

std::int16_t random15() {
    random_state = random_state * 22695477u + 1u;
    return static_cast<std::int16_t>((random_state >> 16) & 0x7FFF);
}

void random_reset() { random_state = 1; }
