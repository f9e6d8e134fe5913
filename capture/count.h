// The counting pass: how many output frames a capture holds, found before
// the encoder starts (the progress line, a GIF's last delay, a series'
// longest name need it).
#pragma once

#include <cstdint>
#include <utility>

#include "capture/frames.h"

// Output frames in the capture and the last timeline frame they need: the
// show is run once with a sink that only notes how far the timeline goes.
std::pair<std::int64_t, std::int64_t> count_output_frames(const OutputSchedule& schedule);

// Throws the failure of a range that holds no frame, naming where the show
// ends.
[[noreturn]] void no_frames(std::int64_t last_timeline_frame);
