// papermoons-capture: renders the show's timeline to video, PNG frames or raw
// RGB24, frame for frame, as fast as the machine allows.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/frames.h"
#include "capture/messages.h"
#include "capture/options.h"
#include "capture/pipeline.h"
#include "capture/stops.h"
#include "capture/writers.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

namespace {

using Clock = std::chrono::steady_clock;

// Thrown from the frame sink once the time range is complete.
struct RangeDone {};

// Descriptors 0..2 that are closed get /dev/null, so no file or pipe we open
// lands there; standard output gets it read-only, so writes fail loudly.
void fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                ::close(opened);
            }
        }
}

std::string clock_text(double seconds) {
    if (seconds < 0) seconds = 0;
    const long long cs = static_cast<long long>(seconds * 100 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", cs / 6000, cs / 100 % 60, cs % 100);
    return text;
}

std::string frames_text(std::int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

std::string version_text() {
    return std::string("papermoons-capture ") + PM_VERSION +
           "\nCopyright (C) The Paper Moons developers.\n"
           "Licensed under the MIT License: free to use, copy, change and pass on,\n"
           "without warranty of any kind.\n";
}

// One line on stderr, named, with anything a terminal would act on written out.
void say(const std::string& message) { std::fprintf(stderr, "papermoons-capture: %s\n", printable(message).c_str()); }

// The terminal's width in columns; 80 if it does not say.
int terminal_columns(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// The progress line: share of the range, bar, frames, speed, time left
// (seconds, negative while unknown). The first form that fits in
// columns - 1 (the last column stays free, so the terminal never wraps):
// parts go as the terminal narrows, the bar first.
std::string progress_line(double share, std::int64_t frames, std::int64_t total, double speed, double left,
                          int columns) {
    auto printed = [](const char* format, auto... values) {
        char text[160];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    const int percent = static_cast<int>(share * 100);
    auto bar = [&](int width) {
        std::string b(static_cast<std::size_t>(share * width), '#');
        b.resize(static_cast<std::size_t>(width), '.');
        return "[" + b + "] ";
    };
    const std::string counts = printed("%lld/%lld", static_cast<long long>(frames), static_cast<long long>(total));
    const std::string pct = printed("%3d%% ", percent);
    const std::string rate = printed("%.1fx", speed);
    const std::string eta = (left < 0 ? std::string("-:--") : minutes_seconds(left)) + " left";
    const std::string forms[] = {
        pct + bar(24) + counts + " frames  " + rate + " real time  " + eta,
        pct + bar(12) + counts + " frames  " + rate + "  " + eta,
        pct + counts + " frames  " + rate + "  " + eta,
        pct + counts + "  " + eta,
        pct + eta,
        pct.substr(0, 4),
    };
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    for (const std::string& form : forms)
        if (form.size() <= room) return form;
    return forms[5].substr(0, room);
}

// The progress line on a terminal, redrawn in place at most ten times a second.
struct Progress {
    bool shown = false;
    bool pending_line = false;  // a line is on screen without its newline
    std::size_t drawn = 0;      // its length, for blanking what a shorter one leaves
    std::int64_t total = 0;     // output frames in the capture
    Clock::time_point started = Clock::now();
    Clock::time_point last_drawn{};
    TimeLeft time_left;

    void draw(std::int64_t frames, double show_seconds, bool final) {
        if (!shown) return;
        const Clock::time_point now = Clock::now();
        if (!final && now - last_drawn < std::chrono::milliseconds(100)) return;
        last_drawn = now;
        const double wall = std::chrono::duration<double>(now - started).count();
        const double share = total > 0 ? static_cast<double>(frames) / static_cast<double>(total) : 1.0;
        const double speed = wall > 0 ? show_seconds / wall : 0;
        time_left.add(wall, frames);
        std::string line =
            progress_line(share, frames, total, speed, time_left.left(total), terminal_columns(STDERR_FILENO));
        const std::size_t length = line.size();
        if (length < drawn) line.append(drawn - length, ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        drawn = length;
        pending_line = true;
        if (final) end_line();
    }

    void end_line() {
        if (pending_line) std::fputc('\n', stderr);
        pending_line = false;
        drawn = 0;
    }
};

Progress progress;
// What the line about a stop adds: frames already on standard output cannot be taken back.
const char* stop_note = ", output removed";

// Output frames in the capture and the last timeline frame they need: the
// show is run once with a sink that only notes how far the timeline goes.
std::pair<std::int64_t, std::int64_t> count_output_frames(const OutputSchedule& schedule) {
    std::int64_t total = 0, last = 0;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer&,
                               const DacColours&) {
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

[[noreturn]] void no_frames(std::int64_t last_timeline_frame) {
    throw CaptureError("no frames in the chosen range: the show ends at " +
                       clock_text(static_cast<double>(last_timeline_frame) / TIMELINE_FRAMES_PER_SECOND));
}

std::string output_name(const Options& o) {
    switch (o.kind) {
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
    if (o.kind == OutputKind::raw_stdout) {
        if (isatty(STDOUT_FILENO))
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
        return;
    }
    // A numbered PNG series is checked by its writer, which needs the number of frames.
    if (o.kind != OutputKind::png_sequence || !o.pattern.numbered) check_new_file(o.output, o.force);
}

int capture(const Options& given) {
    check_output(given);
    if (given.kind == OutputKind::raw_stdout) stop_note = "";
    if (!given.notes.empty() && !given.quiet) say(given.notes);
    Options o = given;
    progress.shown = !o.quiet && isatty(STDERR_FILENO);
    // The GIF's last frame delay depends on the number of frames, known
    // before the encoder starts.
    // A numbered PNG series checks the longest name it will write before it starts.
    const bool gif = o.kind == OutputKind::video && o.format == VideoFormat::gif;
    std::int64_t frames = 0;
    if (progress.shown || gif || (o.kind == OutputKind::png_sequence && o.pattern.numbered)) {
        const auto [total, last] = count_output_frames(OutputSchedule(o));
        if (total == 0) no_frames(last);
        progress.total = frames = total;
        if (gif) o.frames = total;
    }
    const OutputSchedule schedule(o);
    std::unique_ptr<FrameWriter> writer = open_writer(o, frames);

    const Clock::time_point started = Clock::now();
    progress.started = started;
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

    if (!o.quiet) {
        // The part of the show captured: to the end of the range, or of the
        // show if that came first; with --frames alone, the frames' length.
        const double show_end = static_cast<double>(shown_frames) / TIMELINE_FRAMES_PER_SECOND;
        const double start = static_cast<double>(o.start_us) / 1e6;
        double range = schedule.seconds(written);
        if (show_ended)
            range = show_end - start;
        else if (o.end_us >= 0)
            range = static_cast<double>(o.end_us - o.start_us) / 1e6;
        if (o.end_us >= 0) range = std::min(range, static_cast<double>(o.end_us - o.start_us) / 1e6);
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        char timing[64];
        std::snprintf(timing, sizeof timing, " in %.1f s (%.1fx real time)", wall, wall > 0 ? range / wall : 0.0);
        say(frames_text(written) + ", " + clock_text(range) + " of show, written to " + output_name(o) + timing);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    install_stop_handlers();
    try {
        const Options o = parse_options(argc, argv);
        if (o.help || o.version) {
            const std::string text = o.help ? help_text() : version_text();
            // A full disk on standard output is a failure like any other; a
            // reader that has gone (--help | head) ends it quietly, as with frames.
            if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
                const int error = errno;
                if (error == EPIPE) return 1;
                std::fprintf(stderr, "papermoons-capture: cannot write the %s to standard output: %s\n",
                             o.help ? "help text" : "version", std::strerror(error));
                return 1;
            }
            return 0;
        }
        return capture(o);
    } catch (const UsageError& e) {
        progress.end_line();
        say(e.what());
        return 2;
    } catch (const CaptureError& e) {
        progress.end_line();
        say(e.what());
        return 1;
    } catch (const OutputClosed&) {
        return 1;
    } catch (const Interrupted& i) {
        quiet_stop_timer();
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: stopped by %s%s\n", signal_name(i.signal).c_str(), stop_note);
        return 128 + i.signal;
    } catch (const std::bad_alloc&) {
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: not enough memory\n");
        return 1;
    } catch (const std::exception& e) {
        progress.end_line();
        say(e.what());
        return 1;
    }
}
