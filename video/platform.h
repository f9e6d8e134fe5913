// What a platform provides to the show. Everything else, the screen memory,
// the DAC and the clock included, is portable code shared by all platforms.
// Each platform folder (platform/sdl, platform/virtual) implements these.
#pragma once

#include <cstdint>

// The display is switched on (graphics mode) or off (the show has ended).
void i_set_display(bool on);

// Frames first .. first + count - 1 of the timeline show screen and DAC as
// they are now. Frame k is due at time k * 1000.
void i_show_frames(std::int64_t first, std::int64_t count);

// The timeline has moved to time t. A real-time platform returns once its
// wall clock has reached t; a headless one returns at once.
void i_pace_to(std::int64_t t);
