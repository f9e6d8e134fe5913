#include "capture/count.h"

#include <string>

#include "capture/errors.h"
#include "capture/messages.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

namespace {
// Thrown from the frame sink once the time range is complete.
struct RangeDone {};
}  // namespace

std::pair<std::int64_t, std::int64_t> count_output_frames(const OutputSchedule& schedule) {
    std::int64_t total = 0, last = 0;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer&, const DacColours&) {
        check_interrupted();
        if (schedule.done(total)) throw RangeDone{};
        last = first + count - 1;
        total = schedule.frames_through(last);
    });
    try {
        run_virtual_show();
    } catch (const RangeDone&) {
    }
    virtual_set_frame_sink(nullptr);
    return {total, last};
}

void no_frames(std::int64_t last_timeline_frame) {
    throw CaptureError("no frames in the chosen range: the show ends at " +
                       clock_text(static_cast<double>(last_timeline_frame) / TIMELINE_FRAMES_PER_SECOND));
}
