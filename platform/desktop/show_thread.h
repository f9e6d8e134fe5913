// The show thread of the desktop players and its hand-over to the main
// thread. The show runs on its own thread, paced to the wall clock, and
// touches nothing of the window system: it calls a notification function
// that the platform gives, and the main thread, which owns the window,
// presents whatever frame the show last handed over. The main thread may
// pause the show and move it to any frame of its timeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "video/video.h"

// Frames of the timeline as the capture tool counts them: frame k (from 1)
// is on show from show time (k - 1) / 70 s. The whole show has SHOW_FRAMES.
constexpr std::int64_t SHOW_FRAMES = 16617;
// The first frame of the closing page's hold, the page at its fullest: its
// hold of 1.5 s and its fade-out of 63 steps of 4000 timeline units each
// end the show.
constexpr std::int64_t CLOSING_PAGE_FRAME = SHOW_FRAMES - (105000 + 63 * 4000) / 1000 + 1;

// What the main thread learns from the show.
struct ShowState {
    std::uint64_t frame_number = 0;  // rises with every frame handed over; 0 before the first
    bool display_on = false;         // graphics mode is on
    bool ended = false;              // the show thread has finished (completed or quit)
    std::string failure;             // why the show could not run, or empty
    // The timeline frame handed over and the last frame that shows the
    // same picture; 0 before the first.
    std::int64_t frame = 0;
    std::int64_t frame_last = 0;
    bool paused = false;
    // The wall-clock instant of show time 0 while playing: frame k is due
    // at origin + k / 70 s.
    std::chrono::steady_clock::time_point origin{};
};

// The timeline frame on show at now, from state (its frame while paused).
std::int64_t frame_on_show(const ShowState& state, std::chrono::steady_clock::time_point now);

// Called on the show thread whenever the state changes, at most once until
// the next take_show_state: it wakes the main thread (posts an event).
using ShowNotify = void (*)();

// Starts the show on its own thread, with the wall clock at time 0 now.
// With loop the show starts again from its beginning each time it ends, the
// wall clock at time 0 again, until stop_show_thread. With first_frame
// above 1 the show is first shown at that frame, as after show_seek.
void start_show_thread(ShowNotify notify, bool loop = false, std::int64_t first_frame = 1);

// Called on the notification: re-arms it and returns the state. When
// frame_number differs from last_frame, copies the newest frame (320x200
// ARGB8888 pixels, row-major) into pixels.
ShowState take_show_state(std::uint64_t last_frame, std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES]);

// Pauses or resumes the show where it is.
void show_pause(bool paused);

// Moves the show to timeline frame frame (kept within 1 .. SHOW_FRAMES):
// the frame handed over next is that frame, exactly as a run from the start
// shows it, and the show plays on from there (or stays paused). A frame
// ahead is reached by running the show without waiting; one behind by
// running it again from its start the same way.
void show_seek(std::int64_t frame);

// Asks the show to end: any wait of the show throws and the show unwinds
// (show_main releases its buffers). Then waits for the thread to finish.
// Safe to call when the thread was never started or has already ended.
void stop_show_thread();
