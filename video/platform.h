// What a platform provides to the show: three functions. Everything else,
// the screen memory, the DAC and the clock included, is portable code shared
// by all platforms. Three implement these and run the show by calling
// show_main (show/show.h): platform/virtual (headless: the tests and the
// capture tool), platform/desktop (the show thread of both window players,
// platform/sdl on Linux and platform/win32 on Windows) and platform/web.
//
// Thread: the show runs on whichever single thread the platform calls
// show_main on (the window player gives it a thread of its own, the browser
// version a Web Worker; the capture tool and the tests use their main
// thread). The three functions are called on that thread only, one at a
// time, and only while show_main runs.
//
// Abandoning the show: any of them may throw (the player's window was
// closed, a capture's range is complete or its output failed). The
// exception passes through the show untouched and out of show_main, which
// releases the buffers on the way; none of these functions is called again
// for that run, so the display is not switched off. The platform catches it
// where it called show_main and tidies up what it owns itself; show_main may
// then be called again for a fresh run.
#pragma once

#include <cstdint>

#include "video/timeline.h"

// The display is switched on (graphics mode: the screen clear, every DAC
// entry black) or off (the show has ended). Once each way in a complete run.
// Returns without waiting for time to pass (it may take a lock to hand the
// state over).
void i_set_display(bool on);

// Frames first .. first + count - 1 of the timeline all show the screen and
// the DAC as they are now. Frames are numbered from 1; frame n is due at
// n * TIMELINE_UNITS_PER_FRAME. count is at least 1, and successive calls
// follow on with no gap and no repeat. A real-time platform may block until
// frame first is due on its wall clock; a headless one returns at once.
void i_show_frames(std::int64_t first, std::int64_t count);

// The timeline has moved to time_units (after any frames that move showed).
// A real-time platform blocks until its wall clock has reached it; a
// headless one returns at once.
void i_pace_to(TimelineUnits time_units);
