#include "platform/virtual/virtual.h"

#include <utility>

#include "show/show.h"
#include "video/platform.h"

namespace {
FrameSink frame_sink;
DisplaySink display_sink;
}  // namespace

void virtual_set_frame_sink(FrameSink sink) { frame_sink = std::move(sink); }
void virtual_set_display_sink(DisplaySink sink) { display_sink = std::move(sink); }

void i_set_display(bool on) {
    if (display_sink) display_sink(on);
}

void i_show_frames(std::int64_t first, std::int64_t count) {
    if (frame_sink) frame_sink(first, count, *screen, dac_colours());
}

void i_pace_to(TimelineUnits) {}

void run_virtual_show() { show_main(); }
