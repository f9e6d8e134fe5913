#include "capture/run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "capture/count.h"
#include "capture/errors.h"
#include "capture/files.h"
#include "capture/frames.h"
#include "capture/messages.h"
#include "capture/pipeline.h"
#include "capture/stops.h"
#include "capture/writers.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

namespace {

using Clock = std::chrono::steady_clock;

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

void check_output(const Options& o) {
    if (o.format->kind == OutputKind::raw_stdout) {
        if (isatty(STDOUT_FILENO))
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
        return;
    }
    // A numbered series is checked by its writer, which needs the number of frames.
    if (!o.format->numbered || !o.pattern.numbered) check_new_file(o.output, o.force);
}

// "N frames, M:SS.CC of show, written to OUTPUT in S s (Fx real time)": the
// part of the show captured, to the end of the range or of the show if that
// came first; with --frames alone, the frames' length.
void summary(const Options& o, const OutputSchedule& schedule, std::int64_t written, std::int64_t shown_frames,
             bool show_ended, double wall) {
    const double show_end = static_cast<double>(shown_frames) / TIMELINE_FRAMES_PER_SECOND;
    const double start = static_cast<double>(o.start_us) / 1e6;
    double range = schedule.seconds(written);
    if (show_ended)
        range = show_end - start;
    else if (o.end_us >= 0)
        range = static_cast<double>(o.end_us - o.start_us) / 1e6;
    if (o.end_us >= 0) range = std::min(range, static_cast<double>(o.end_us - o.start_us) / 1e6);
    char timing[64];
    std::snprintf(timing, sizeof timing, " in %.1f s (%.1fx real time)", wall, wall > 0 ? range / wall : 0.0);
    say(frames_text(written) + ", " + clock_text(range) + " of show, written to " + output_name(o) + timing);
}

}  // namespace

void say(const std::string& message) { std::fprintf(stderr, "papermoons-capture: %s\n", printable(message).c_str()); }

void run_capture(const Options& given, Progress& progress) {
    check_output(given);
    if (!given.notes.empty() && !given.quiet) say(given.notes);
    Options o = given;
    const bool shown = !o.quiet && isatty(STDERR_FILENO);
    // The GIF's last frame delay depends on the number of frames, known
    // before the encoder starts.
    // A numbered series checks the longest name it will write before it starts.
    const bool gif = o.format->codec == Codec::gif;
    std::int64_t frames = 0;
    if (shown || gif || (o.format->numbered && o.pattern.numbered)) {
        const auto [total, last] = count_output_frames(OutputSchedule(o));
        if (total == 0) no_frames(last);
        frames = total;
        if (gif) o.frames = total;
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
    writer->finish();
    progress.draw(written, schedule.seconds(written), true);
    if (!o.quiet)
        summary(o, schedule, written, shown_frames, show_ended, std::chrono::duration<double>(Clock::now() - started).count());
}
