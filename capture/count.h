// How many frames a capture holds: counted before the encoder starts (the
// progress line, a GIF's last delay, a series' longest name need it), and
// summed up once it is done.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "capture/frames.h"

// Output frames in the capture and the last timeline frame they need: the
// show is run once with a sink that only notes how far the timeline goes.
std::pair<std::int64_t, std::int64_t> count_output_frames(const OutputSchedule& schedule);

// Throws the failure of a range that holds no frame, naming where the show
// ends.
[[noreturn]] void no_frames(std::int64_t last_timeline_frame);

// "N frames, M:SS.CC of show, written to OUTPUT in S s (Fx real time)": the
// part of the show captured, to the end of the range or of the show if that
// came first; with --frames alone, the frames' length. wall: seconds taken.
std::string summary_line(const Options& options, const OutputSchedule& schedule, std::int64_t written,
                         std::int64_t shown_frames, bool show_ended, double wall);
