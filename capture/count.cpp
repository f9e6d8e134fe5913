/*
 * Runs the show once, storing no pictures, to learn how many output frames a capture yields, and
 * words the result as an error or a closing line. The schedule turns timeline frames into output
 * frames, and the sink leaves the show early by throwing RangeDone once the schedule has all it
 * needs.
 */
#include "capture/count.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "capture/errors.h"
#include "capture/messages.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

namespace {
// Thrown from the frame sink once the time range is complete.
struct RangeDone {};

std::string output_name(const Options& o) {
    switch (o.format->kind) {
    case OutputKind::raw_stdout:
        return "standard output";
    case OutputKind::png_sequence:
        // The rate, for making a video of the series.
        return "'" + o.output +
               (o.pattern.numbered ? "' (numbered from 1, " + rate_text(o.rate) + " frames per second)" : "'");
    default:
        return "'" + o.output + "'";
    }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> count_output_frames(const OutputSchedule& schedule) {
    std::int64_t total = 0, last = 0;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer&, const DacColours&) {
        check_interrupted();
        // Tested before the update, so last stays at the end of the run of frames that completed
        // the range. A run with first 5 and count 3 ends at 7.
        if (schedule.done(total)) throw RangeDone{};
        last = first + count - 1;
        total = schedule.frames_through(last);
    });
    try {
        run_virtual_show();
    } catch (const RangeDone&) {
    }
    // The sink refers to this function's locals, so it must not outlive them.
    virtual_set_frame_sink(nullptr);
    return {total, last};
}

void no_frames(std::int64_t last_timeline_frame) {
    throw CaptureError("no frames in the chosen range: the show ends at " +
                       clock_text(static_cast<double>(last_timeline_frame) / TIMELINE_FRAMES_PER_SECOND));
}

std::string summary_line(const Options& o, const OutputSchedule& schedule, std::int64_t written,
                         std::int64_t shown_frames, bool show_ended, double wall) {
    const double show_end = static_cast<double>(shown_frames) / TIMELINE_FRAMES_PER_SECOND;
    const double start = static_cast<double>(o.start_us) / 1e6;
    double range = schedule.seconds(written);
    if (show_ended)
        range = show_end - start;
    else if (o.end_us >= 0)
        range = static_cast<double>(o.end_us - o.start_us) / 1e6;
    // Caps the rest of the show when the range stops sooner: from 10 s to 20 s in a show of 60 s
    // gives 10, not 50.
    if (o.end_us >= 0) range = std::min(range, static_cast<double>(o.end_us - o.start_us) / 1e6);
    char timing[64];
    std::snprintf(timing, sizeof timing, " in %.1f s (%.1fx real time)", wall, wall > 0 ? range / wall : 0.0);
    return frames_text(written) + ", " + clock_text(range) + " of show, written to " + output_name(o) + timing;
}
