// The show's one random generator: a fixed seed, never reseeded within a run,
// so every run draws the same numbers in the same order.
#pragma once

#include <cstdint>

// Linear congruential generator: state = state * 22695477 + 1, returns
// bits 16..30 of the new state (0..32767).
std::int16_t random15();

// A draw r scaled to 0..n-1 as r * n / 32768, truncating.
inline std::int32_t random_scaled(std::int32_t r, std::int32_t n) {
    return r * n / 32768;
}

// Back to the initial state 1, for a fresh run of the show in the same process.
void random_reset();
