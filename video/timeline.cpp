#include "video/timeline.h"

#include "video/platform.h"

namespace {
std::int64_t now_units = 0;

// Moves time to t, showing one frame for every refresh in (now, t].
void move_to(std::int64_t t) {
    const std::int64_t first = now_units / TIMELINE_UNITS_PER_FRAME + 1;
    const std::int64_t last = t / TIMELINE_UNITS_PER_FRAME;
    now_units = t;
    if (last >= first) i_show_frames(first, last - first + 1);
    i_pace_to(t);
}
}  // namespace

std::int64_t timeline_now() { return now_units; }

void timeline_advance(std::int64_t units) { move_to(now_units + units); }

void timeline_next_refresh() {
    move_to((now_units / TIMELINE_UNITS_PER_FRAME + 1) * TIMELINE_UNITS_PER_FRAME);
}

std::int64_t timeline_frames_shown() { return now_units / TIMELINE_UNITS_PER_FRAME; }

void timeline_reset() { now_units = 0; }
