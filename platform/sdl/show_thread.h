// The show thread of the window player and its hand-over to the main thread.
// The show runs on its own thread, paced to the wall clock, and never touches
// SDL apart from SDL_PushEvent; the main thread owns the window and presents
// whatever frame the show last handed over.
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

// Starts the show on its own thread, with the wall clock at time 0 now.
// Whenever its state changes, an SDL event of type event_type is pushed
// (at most one waits in the queue at a time). With loop, each run that ends
// is followed by a fresh one from time 0, until stop_show_thread.
void start_show_thread(std::uint32_t event_type, bool loop = false);

// Called on the event: re-arms the notification and returns the state.
// When frame_number differs from last_frame, copies the newest frame
// (320x200 ARGB8888 pixels, row-major) into pixels.
ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

// Asks the show to end: any wait of the show throws and the show unwinds
// (show_main releases its buffers). Then waits for the thread to finish.
// Safe to call when the thread was never started or has already ended.
void stop_show_thread();
