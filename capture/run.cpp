#include "capture/run.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "capture/count.h"
#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/messages.h"
#include "capture/pipeline.h"
#include "capture/system.h"
#include "capture/writers.h"

namespace {

using Clock = std::chrono::steady_clock;

void check_output(const Options& o) {
    if (o.format->kind == OutputKind::raw_stdout) {
        if (stdout_is_terminal())
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
        return;
    }
    // A numbered series is checked by its writer, which needs the number of frames.
    if (!o.format->numbered || !o.pattern.numbered) check_new_output(o.output, o.force);
}

}  // namespace

void run_capture(const Options& given, Progress& progress) {
    check_output(given);
    if (!given.notes.empty() && !given.quiet) say(given.notes);
    if (NO_FFV1_PARTS != nullptr && given.encoders > 1 && !given.quiet) say(NO_FFV1_PARTS);
    Options o = given;
    const bool shown = !o.quiet && stderr_is_terminal();
    // A numbered series checks the longest name it will write before it starts.
    // FFV1 is cut into parts by the number of frames.
    const bool parts = o.format->codec == Codec::ffv1 && NO_FFV1_PARTS == nullptr;
    std::int64_t frames = 0;
    if (shown || parts || (o.format->numbered && o.pattern.numbered)) {
        const auto [total, last] = count_output_frames(OutputSchedule(o));
        if (total == 0) no_frames(last);
        frames = total;
    }
    const OutputSchedule schedule(o);
    std::unique_ptr<FrameWriter> writer = open_writer(o, frames);

    const Clock::time_point started = Clock::now();
    progress.start(shown, frames);
    const FrameSize size = input_size(o);
    const PipelineEnd end = run_pipeline(schedule, *writer, size.width, size.height, [&](std::int64_t written) {
        progress.draw(written, schedule.seconds(written), false);
    });
    const std::int64_t written = end.written;
    const std::int64_t shown_frames = end.last_shown;
    const bool show_ended = end.show_ended;

    if (written == 0) no_frames(shown_frames);
    writer->on_finishing(
        [&](const std::string& stage) { progress.draw(written, schedule.seconds(written), false, stage); });
    writer->finish();
    progress.draw(written, schedule.seconds(written), true);
    if (!o.quiet)
        say(summary_line(o, schedule, written, shown_frames, show_ended,
                         std::chrono::duration<double>(Clock::now() - started).count()));
}
