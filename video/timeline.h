// The show's clock. Time is counted in units of 1/70000 s from program start.
// Computation costs nothing; a write to the screen and a retrace wait move
// time to the next display refresh (every 1000 units, 70 Hz), and the
// millisecond wait moves it by 70 units per millisecond. Every refresh that
// time passes shows one frame: the screen and the DAC as they are then.
// Every platform runs the show on this one clock, so every run produces the
// same frames.
#pragma once

#include <cstdint>

// A time on the timeline, or a span of it, in units of 1/70000 s.
using TimelineUnits = std::int64_t;

constexpr std::int64_t TIMELINE_UNITS_PER_SECOND = 70000;
constexpr std::int64_t TIMELINE_UNITS_PER_FRAME = 1000;
constexpr std::int64_t TIMELINE_FRAMES_PER_SECOND = 70;

// Current time in units.
TimelineUnits timeline_now();

// Moves time forward by units (the millisecond wait).
void timeline_advance(TimelineUnits units);

// Moves time to the next refresh strictly after now.
void timeline_next_refresh();

// Number of frames shown so far (the index of the last one).
std::int64_t timeline_frames_shown();

// Back to time 0, for a fresh run of the show in the same process.
void timeline_reset();
