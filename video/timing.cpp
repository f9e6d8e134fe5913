/*
 * Turns waits into moves of the shared timeline and derives tick counts from it.
 */
#include "video/timing.h"

#include "video/timeline.h"

void wait_retrace() { timeline_next_refresh(); }

void wait_ms(std::uint16_t ms) {
    timeline_advance(static_cast<std::int64_t>(ms) * (TIMELINE_UNITS_PER_SECOND / 1000));
}

// One second, 70000 units, gives 18 after truncation.
std::int32_t clock_ticks() {
    // 1573040 ticks per day of 86400 * 70000 units.
    return static_cast<std::int32_t>(timeline_now() * 1573040 / 6048000000LL);
}
