// The headless platform: follows the show's timeline without waiting and
// hands every displayed frame to a sink supplied by its user.
#pragma once

#include <cstdint>
#include <functional>

#include "video/dac.h"
#include "video/video.h"

// Frames first .. first + count - 1 all show these pixels in these colours
// (6-bit components). Called in timeline order; count is at least 1.
using FrameSink = std::function<void(std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                                     const DacColours&dac)>;

// Told when the display is switched on (graphics) or off (the show ended).
using DisplaySink = std::function<void(bool on)>;

void virtual_set_frame_sink(FrameSink sink);
void virtual_set_display_sink(DisplaySink sink);

// Runs the whole show from a fresh start (show_main). Exceptions thrown by a
// sink end the run and pass through to the caller, as does
// BuffersUnavailable.
void run_virtual_show();
