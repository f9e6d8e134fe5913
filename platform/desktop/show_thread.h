// The show thread of the desktop players and its hand-over to the main
// thread. The show runs on its own thread, paced to the wall clock, and
// touches nothing of the window system: it calls a notification function
// that the platform gives, and the main thread, which owns the window,
// presents whatever frame the show last handed over.
#pragma once

#include <cstdint>
#include <string>

#include "video/video.h"

// What the main thread learns from the show.
struct ShowState {
    std::uint64_t frame_number;  // rises with every frame handed over; 0 before the first
    bool display_on;             // graphics mode is on
    bool ended;                  // the show thread has finished (completed or quit)
    std::string failure;         // why the show could not run, or empty
};

// Called on the show thread whenever the state changes, at most once until
// the next take_show_state: it wakes the main thread (posts an event).
using ShowNotify = void (*)();

// Starts the show on its own thread, with the wall clock at time 0 now.
// With loop the show starts again from its beginning each time it ends, the
// wall clock at time 0 again, until stop_show_thread.
void start_show_thread(ShowNotify notify, bool loop = false);

// Called on the notification: re-arms it and returns the state. When
// frame_number differs from last_frame, copies the newest frame (320x200
// ARGB8888 pixels, row-major) into pixels.
ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

// Asks the show to end: any wait of the show throws and the show unwinds
// (show_main releases its buffers). Then waits for the thread to finish.
// Safe to call when the thread was never started or has already ended.
void stop_show_thread();
