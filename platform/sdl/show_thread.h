// The show thread (platform/desktop/show_thread.h) telling SDL's event loop
// of each change of its state.
#pragma once

#include <cstdint>

#include "platform/desktop/show_thread.h"

// Starts the show on its own thread, with the wall clock at time 0 now.
// Whenever its state changes, an SDL event of type event_type is pushed
// (at most one waits in the queue at a time).
void start_show_thread(std::uint32_t event_type, bool loop = false);
