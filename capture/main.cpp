// papermoons-capture: renders the show's timeline to video, PNG frames or raw
// RGB24, frame for frame, as fast as the machine allows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/frames.h"
#include "capture/options.h"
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

// The progress line on a terminal: share of the range, frames, speed, time left.
struct Progress {
    bool shown = false;
    bool pending_line = false;  // a bar is on screen without its newline
    std::int64_t total = 0;     // output frames in the capture
    Clock::time_point started = Clock::now();
    Clock::time_point last_drawn{};

    void draw(std::int64_t frames, double show_seconds, bool final) {
        if (!shown) return;
        const Clock::time_point now = Clock::now();
        if (!final && now - last_drawn < std::chrono::milliseconds(100)) return;
        last_drawn = now;
        const double wall = std::chrono::duration<double>(now - started).count();
        const double share = total > 0 ? static_cast<double>(frames) / static_cast<double>(total) : 1.0;
        const double speed = wall > 0 ? show_seconds / wall : 0;
        const double left = share > 0 ? wall / share - wall : 0;
        constexpr int WIDTH = 24;
        const int filled = static_cast<int>(share * WIDTH);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(WIDTH, '.');
        std::fprintf(stderr, "\r%3d%% [%s] %lld/%lld frames  %.1fx real time  %s left ",
                     static_cast<int>(share * 100), bar.c_str(), static_cast<long long>(frames),
                     static_cast<long long>(total), speed, clock_text(left).c_str());
        pending_line = true;
        if (final) end_line();
    }

    void end_line() {
        if (pending_line) std::fputc('\n', stderr);
        pending_line = false;
    }
};

Progress progress;
// What the line about a stop adds: frames already on standard output cannot be taken back.
const char* stop_note = ", output removed";

// Timeline frame k is not needed once it starts at or after the range's end.
bool past_end(const Options& o, std::int64_t frame) {
    return o.end_us >= 0 && (frame - 1) * 1000000 >= TIMELINE_FRAMES_PER_SECOND * o.end_us;
}

// Output frames in the capture: the show is run once with a sink that only
// notes how far the timeline goes.
std::int64_t count_output_frames(const Options& o) {
    std::int64_t last = 0;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer&,
                               const std::uint8_t(&)[DAC_ENTRIES][3]) {
        check_interrupted();
        if (past_end(o, first)) throw RangeDone{};
        last = first + count - 1;
    });
    try {
        run_virtual_show();
    } catch (const RangeDone&) {
    }
    virtual_set_frame_sink(nullptr);
    std::int64_t n = 0;
    while (due_before(o.start_us, o.end_us, o.rate, n) && timeline_frame_at(o.start_us, o.rate, n) <= last) ++n;
    return n;
}

std::string output_name(const Options& o) {
    switch (o.kind) {
    case OutputKind::raw_stdout:
        return "standard output";
    case OutputKind::png_sequence:
        return "'" + o.output + "' (numbered from 1)";
    default:
        return "'" + o.output + "'";
    }
}

// A PNG series is checked by its writer, which needs the number of frames.
void check_output(const Options& o) {
    if (o.kind == OutputKind::raw_stdout) {
        if (isatty(STDOUT_FILENO))
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
        return;
    }
    if (o.kind != OutputKind::png_sequence) check_new_file(o.output, o.force);
}

std::unique_ptr<FrameRenderer> make_renderer(const Options& o) {
    try {
        return std::make_unique<FrameRenderer>(o.width, o.height);
    } catch (const std::bad_alloc&) {
        out_of_memory("a " + std::to_string(o.width) + "x" + std::to_string(o.height) + " frame",
                      static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 3);
    }
}

int capture(const Options& o) {
    check_output(o);
    if (o.kind == OutputKind::raw_stdout) stop_note = "";
    if (!o.notes.empty() && !o.quiet) std::fprintf(stderr, "papermoons-capture: %s\n", o.notes.c_str());
    progress.shown = !o.quiet && isatty(STDERR_FILENO);
    const std::int64_t frames = progress.shown || o.kind == OutputKind::png_sequence ? count_output_frames(o) : 0;
    progress.total = frames;
    const std::unique_ptr<FrameRenderer> made = make_renderer(o);
    FrameRenderer& renderer = *made;
    std::unique_ptr<FrameWriter> writer = open_writer(o, frames);

    const Clock::time_point started = Clock::now();
    progress.started = started;
    std::int64_t written = 0;  // output frames so far; the next one is due at index written
    std::int64_t next = timeline_frame_at(o.start_us, o.rate, 0);
    bool more = due_before(o.start_us, o.end_us, o.rate, 0);
    std::int64_t shown_frames = 0;
    auto show_seconds = [&] {
        return static_cast<double>(written) * static_cast<double>(o.rate.den) / static_cast<double>(o.rate.num);
    };

    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                               const std::uint8_t(&dac)[DAC_ENTRIES][3]) {
        check_interrupted();
        if (!more) throw RangeDone{};
        const std::int64_t last = first + count - 1;
        shown_frames = last;
        if (next > last) return;
        // Every output frame due within these identical frames gets this one picture.
        const std::uint8_t* frame = renderer.render(pixels, dac);
        std::int64_t copies = 0;
        while (more && next <= last) {
            ++copies;
            ++written;
            next = timeline_frame_at(o.start_us, o.rate, written);
            more = due_before(o.start_us, o.end_us, o.rate, written);
        }
        writer->write(frame, copies);
        progress.draw(written, show_seconds(), false);
    });
    try {
        run_virtual_show();
    } catch (const RangeDone&) {
    }
    virtual_set_frame_sink(nullptr);

    if (written == 0)
        throw CaptureError("no frames in the chosen range: the show ends at " +
                           clock_text(static_cast<double>(shown_frames) / TIMELINE_FRAMES_PER_SECOND));
    writer->finish();
    progress.draw(written, show_seconds(), true);

    if (!o.quiet) {
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        std::fprintf(stderr, "papermoons-capture: %lld frames, %s of show, written to %s in %.1f s (%.1fx real time)\n",
                     static_cast<long long>(written), clock_text(show_seconds()).c_str(), output_name(o).c_str(),
                     wall, wall > 0 ? show_seconds() / wall : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    install_stop_handlers();
    try {
        const Options o = parse_options(argc, argv);
        if (o.help) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        }
        if (o.version) {
            std::printf("papermoons-capture %s\n", PM_VERSION);
            return 0;
        }
        return capture(o);
    } catch (const UsageError& e) {
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: %s\n", e.what());
        return 2;
    } catch (const CaptureError& e) {
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: %s\n", e.what());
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
        std::fprintf(stderr, "papermoons-capture: %s\n", e.what());
        return 1;
    }
}
