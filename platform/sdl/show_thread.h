// The show thread (platform/desktop/show_thread.h) telling SDL's event loop
// of each change of its state.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/desktop/show_thread.h"

// Starts the show on its own thread, with the wall clock at time 0 now
// (or at first_frame, as start_show_thread in platform/desktop). Whenever its state changes, wait_for_event returns an event of type
// event_type (at most one waits at a time). With x11_fd, the descriptor of
// the X connection of the window, the show thread never calls SDL: it
// wakes the main thread through a descriptor of its own, polled beside
// the connection. SDL's own wake-up is an X event sent to the window on a
// second connection, which the server may take after the window was
// destroyed on the first (an X error when SDL closes that connection).
void start_show_thread(std::uint32_t event_type, bool loop, int x11_fd, std::int64_t first_frame = 1);

// The next event, or the show's, waiting at most timeout_ms milliseconds
// (0: none); false when there is none.
bool wait_for_event(SDL_Event& event, int timeout_ms);

// Ends the show thread (stop_show_thread) and closes its descriptor.
void end_show_thread();
