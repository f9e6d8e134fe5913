// Waits, the tick clock and the scene clock rule.
#pragma once

#include <cstdint>

#include "video/precision.h"

// Returns at the start of the next displayed frame.
void wait_retrace();

// Waits ms milliseconds.
void wait_ms(std::uint16_t ms);

// Timer ticks since program start, 1573040 per day (about 18.2065 a second).
std::int32_t clock_ticks();

// What the scene clock divides a tick difference by to get seconds: the
// nominal rate 18.2 as a double, not the clock's true rate, so a scene's
// second is about 0.04 % shorter than a real one.
constexpr double ELAPSED_SECONDS_DIVISOR = 18.2;

// The scene clock rule: with start and now as clock_ticks readings, the
// elapsed seconds (now - start) / 18.2, carried in extended precision.
inline Extended elapsed_seconds(std::int32_t start, std::int32_t now) {
    const std::int32_t d = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start));
    return extended(d) / extended(ELAPSED_SECONDS_DIVISOR);
}

// True when a timed loop started at `start` must end at the test made with
// the reading `now` (0 before the first frame, so the first frame always runs).
inline bool scene_time_up(std::int32_t start, std::int32_t now, float duration) {
    return elapsed_seconds(start, now) >= extended(duration);
}

