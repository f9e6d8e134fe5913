// papermoons-capture: renders the show's timeline to video, PNG frames or raw
// RGB24, frame for frame, as fast as the machine allows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/frames.h"
#include "capture/options.h"
#include "capture/writers.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

volatile std::sig_atomic_t stop_signal = 0;

namespace {

using Clock = std::chrono::steady_clock;

// Thrown from the frame sink once the time range is complete.
struct RangeDone {};

void on_stop_signal(int signal) { stop_signal = signal; }

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns so the stop is seen
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);  // keep an inherited "ignore"
    }
    // Write errors come back as EPIPE and EFBIG and are reported, not fatal signals.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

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

void check_output(const Options& o) {
    if (o.kind == OutputKind::raw_stdout) {
        if (isatty(STDOUT_FILENO))
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
        return;
    }
    const std::string target = o.kind == OutputKind::png_sequence ? o.pattern.name(1) : o.output;
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return;
    if (!o.force) throw UsageError(exists_message(target));
    if (S_ISDIR(st.st_mode)) throw UsageError("'" + target + "' is a directory");
}

int capture(const Options& o) {
    check_output(o);
    if (!o.notes.empty() && !o.quiet) std::fprintf(stderr, "papermoons-capture: %s\n", o.notes.c_str());
    std::unique_ptr<FrameWriter> writer = open_writer(o);

    progress.shown = !o.quiet && isatty(STDERR_FILENO);
    if (progress.shown) progress.total = count_output_frames(o);

    const Clock::time_point started = Clock::now();
    progress.started = started;
    FrameRenderer renderer(o.width, o.height);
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
    install_signal_handlers();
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
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: stopped by %s, output removed\n",
                     i.signal == SIGINT ? "SIGINT" : "SIGTERM");
        return 128 + i.signal;
    } catch (const std::exception& e) {
        progress.end_line();
        std::fprintf(stderr, "papermoons-capture: %s\n", e.what());
        return 1;
    }
}
