/*
 * Moves one shared clock and reports the refreshes it passes to the platform.
 */
#include "video/timeline.h"

#include "video/platform.h"

namespace {
TimelineUnits now_units = 0;

// Moves time to time_units, showing one frame for every refresh in
// (now, time_units].
void move_to(TimelineUnits time_units) {
    // Moving from 3500 to 4000 gives first = last = 4; from 4000 to 4500 gives 5 and 4, so no
    // frame.
    const std::int64_t first = now_units / TIMELINE_UNITS_PER_FRAME + 1;
    const std::int64_t last = time_units / TIMELINE_UNITS_PER_FRAME;
    // Set before the platform calls, so timeline_now gives the new time inside them.
    now_units = time_units;
    if (last >= first) i_show_frames(first, last - first + 1);
    i_pace_to(time_units);
}
}  // namespace

TimelineUnits timeline_now() { return now_units; }

void timeline_advance(TimelineUnits units) { move_to(now_units + units); }

void timeline_next_refresh() {
    move_to((now_units / TIMELINE_UNITS_PER_FRAME + 1) * TIMELINE_UNITS_PER_FRAME);
}

std::int64_t timeline_frames_shown() { return now_units / TIMELINE_UNITS_PER_FRAME; }

void timeline_reset() { now_units = 0; }
