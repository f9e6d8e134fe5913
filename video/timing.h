// Waits, the tick clock, the scene clock rule and the random generator.
#pragma once

#include <cstdint>

#include "video/precision.h"

// Returns at the start of the next displayed frame.
void wait_retrace();

// Waits ms milliseconds.
void wait_ms(std::uint16_t ms);

// Timer ticks since program start, 1573040 per day (about 18.2065 a second).
std::int32_t clock_ticks();

constexpr double TICKS_PER_SECOND = 18.2;

// The scene clock rule: with start and now as clock_ticks readings, the
// elapsed seconds (now - start) / 18.2, carried in extended precision.
inline Extended elapsed_seconds(std::int32_t start, std::int32_t now) {
    const std::int32_t d = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start));
    return extended(d) / extended(TICKS_PER_SECOND);
}

// True when a timed loop started at `start` must end at the test made with
// the reading `now` (0 before the first frame, so the first frame always runs).
inline bool scene_time_up(std::int32_t start, std::int32_t now, float duration) {
    return elapsed_seconds(start, now) >= extended(duration);
}

// Linear congruential generator: state = state * 22695477 + 1, returns
// bits 16..30 of the new state (0..32767).
std::int16_t random15();

// A draw r scaled to 0..n-1 as r * n / 32768, truncating.
inline std::int32_t random_scaled(std::int32_t r, std::int32_t n) {
    return r * n / 32768;
}

// Back to the initial state 1, for a fresh run of the show in the same process.
void random_reset();
