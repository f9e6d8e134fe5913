// papermoons-capture.exe: the capture tool on Windows. The same options,
// schedule and frames as on Linux (capture/options.h, capture/frames.h);
// its outputs are Windows' own (capture/win32/outputs.h): raw frames into a
// file or onto standard output, and video through ffmpeg.exe.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capture/count.h"
#include "capture/encoding.h"
#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/messages.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/win32/outputs.h"
#include "capture/yuv.h"
#include "platform/virtual/virtual.h"
#include "video/timeline.h"

namespace {
using Clock = std::chrono::steady_clock;

// Thrown from the frame sink once the time range is complete.
struct RangeDone {};

// Kept at file level because run() needs it after an interrupt has unwound capture() and its
// options.
bool to_stdout = false;  // frames go to standard output

// One line on stderr, named, with anything a terminal would act on written out.
void say(const std::string& message) { print_error("papermoons-capture: " + printable(message) + "\n"); }


// A PNG sequence gets this far without check_new_output and is refused here, before any file is
// created.
std::unique_ptr<FrameOutput> open_output(const Options& o) {
    switch (o.format->kind) {
    case OutputKind::raw_stdout: return open_raw_stdout();
    case OutputKind::raw_file: return open_raw_file(o.output, o.force);
    case OutputKind::png_sequence:
        throw UsageError("PNG output is not part of the Windows build (it has no PNG library): use a video format, "
                         "e.g. show.mkv for exact frames, or raw frames");
    case OutputKind::video: break;
    }
    return open_ffmpeg(ffmpeg_arguments(o, o.output), o.output, o.force);
}

// Returns only on success; failures leave as exceptions, which run() turns into exit statuses. The
// renderer is built before the output is opened, so running out of memory for it leaves no
// temporary file or encoder to clear away.
int capture(const Options& given) {
    to_stdout = given.format->kind == OutputKind::raw_stdout;
    if (to_stdout) {
        note_frames_to_stdout();
        if (stdout_is_console())
            throw UsageError("refusing to write binary frames to a terminal: redirect standard output or name a file");
    } else if (given.format->kind != OutputKind::png_sequence) {
        // An early refusal, before the show is counted or rendered. A file can still appear during
        // the run, so the rename at the end tests for it again.
        check_new_output(given.output, given.force);
    }
    if (!given.notes.empty() && !given.quiet) say(given.notes);
    // FFV1 in parts needs the POSIX process and descriptor handling.
    if (given.encoders > 1 && !given.quiet) say("this build encodes FFV1 with one ffmpeg; ignoring --encoders");
    // A copy, because the GIF case fills in the frame count, and the schedule and ffmpeg's
    // arguments are then built from the completed options.
    Options o = given;
    // The progress line on a console needs the number of frames, and so does
    // the GIF's last frame delay, known before the encoder starts.
    const bool shown = !o.quiet && stderr_is_console();
    std::int64_t frames = 0;
    if (shown || o.format->codec == Codec::gif) {
        const auto [total, last] = count_output_frames(OutputSchedule(o));
        // Asked before an output is opened, so an empty range starts no encoder.
        if (total == 0) no_frames(last);
        frames = total;
        if (o.format->codec == Codec::gif) o.frames = frames;
    }
    const OutputSchedule schedule(o);
    const FrameSize size = input_size(o);
    std::unique_ptr<FrameRenderer> renderer;
    try {
        // The picture's size is passed along only when frames are rendered at the output's own
        // size. Otherwise they are rendered at the input size, and for YUV rgb_to_yuv420 brings
        // them to the output size.
        renderer = size.width == o.width && size.height == o.height
                       ? std::make_unique<FrameRenderer>(o.width, o.height, o.picture_width, o.picture_height)
                       : std::make_unique<FrameRenderer>(size.width, size.height);
    } catch (const std::bad_alloc&) {
        // Caught here rather than in run() so the message can give the frame's size: 1920x1080 at
        // three bytes per pixel is 6220800 bytes.
        out_of_memory("a " + std::to_string(size.width) + "x" + std::to_string(size.height) + " frame",
                      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3);
    }
    std::unique_ptr<FrameOutput> output = open_output(o);
    const bool yuv = yuv_input(o);
    // 4:2:0 takes one and a half bytes per pixel, so 1280x720 needs 1382400. The buffer is
    // allocated once and reused for every picture.
    std::vector<std::uint8_t> yuv_frame(yuv ? static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 3 / 2 : 0);
    YuvScratch scratch;
    const std::size_t bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
    // RGB encoded from the show's own frame is handed over as bgr0.
    const bool bgr0 = input_format(o) == "bgr0";
    // Four bytes per pixel in place of three: 320x200 grows from 192000 to 256000. The division is
    // exact because bytes is a multiple of three.
    std::vector<std::uint8_t> bgr0_frame(bgr0 ? bytes / 3 * 4 : 0);

    // Started here, so the time in the summary leaves out the counting pass and the encoder's
    // start.
    const Clock::time_point started = Clock::now();
    Progress progress;
    progress.start(shown, frames);
    // A message after a failure starts on a line of its own.
    struct EndLine {
        Progress& progress;
        // Also runs while an exception unwinds, and so before the handler in run() prints its
        // message.
        ~EndLine() { progress.end_line(); }
    } end_line{progress};
    // Counts output frames, while shown_frames below is the number of the last show frame
    // delivered; the schedule converts between the two.
    std::int64_t written = 0;
    std::int64_t shown_frames = 0;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                               const DacColours& dac) {
        // Tested on each call, so a stop takes effect even while no output frame is due and
        // nothing is written.
        check_interrupted();
        // An exception is the way out of run_virtual_show from inside its callback. It is thrown
        // before shown_frames changes, so the summary does not count a picture that was not used.
        if (schedule.done(written)) throw RangeDone{};
        shown_frames = first + count - 1;
        // The output frames due by the end of this picture, less those already written. With 10
        // written and 13 due it goes out three times; with 10 due it is skipped without being
        // rendered.
        const std::int64_t copies = schedule.frames_through(shown_frames) - written;
        if (copies == 0) return;
        const std::uint8_t* frame = renderer->render(pixels, dac);
        if (yuv) {
            rgb_to_yuv420(frame, size.width, size.height, o.width, o.height, yuv_frame.data(), scratch);
            output->write(yuv_frame.data(), yuv_frame.size(), copies);
        } else if (bgr0) {
            // Reverses the colour order and adds a zero byte: 10, 20, 30 becomes 30, 20, 10, 0.
            for (std::size_t i = 0, j = 0; i < bytes; i += 3, j += 4) {
                bgr0_frame[j] = frame[i + 2];
                bgr0_frame[j + 1] = frame[i + 1];
                bgr0_frame[j + 2] = frame[i];
                bgr0_frame[j + 3] = 0;
            }
            output->write(bgr0_frame.data(), bgr0_frame.size(), copies);
        } else {
            output->write(frame, bytes, copies);
        }
        written += copies;
        progress.draw(written, schedule.seconds(written), false);
    });
    bool show_ended = true;
    try {
        run_virtual_show();
    } catch (const RangeDone&) {
        show_ended = false;
    }
    // The sink refers to locals of this function, so it is taken out once the show or the range is
    // over.
    virtual_set_frame_sink(nullptr);

    if (written == 0) no_frames(shown_frames);
    // Comes before the summary, so an encoder that fails at the very end is not reported as a
    // finished capture.
    output->finish();
    progress.draw(written, schedule.seconds(written), true);

    if (!o.quiet)
        say(summary_line(o, schedule, written, shown_frames, show_ended,
                         std::chrono::duration<double>(Clock::now() - started).count()));
    return 0;
}

int run() {
    try {
        std::vector<std::string> args = command_line();
        // These pointers lead into the strings of args, which must stay unchanged while argv is in
        // use. The closing null is not part of the count passed on.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Options o = parse_options(static_cast<int>(args.size()), argv.data());
        if (o.help || o.version) {
            const std::string text = o.help ? help_text() +
                                                  "\nOn Windows: video needs ffmpeg.exe in a folder on PATH; PNG "
                                                  "output is not available.\n"
                                            : std::string("papermoons-capture ") + PM_VERSION +
                                                  " (Windows x64)\nCopyright (C) The Paper Moons developers.\n"
                                                  "Licensed under the MIT License: free to use, copy, change and "
                                                  "pass on,\nwithout warranty of any kind.\n";
            const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD written = 0;
            DWORD mode = 0;
            // GetConsoleMode succeeds only on a console, which takes UTF-16; a file or pipe gets
            // the UTF-8 bytes unchanged.
            const bool ok = GetConsoleMode(out, &mode)
                                ? WriteConsoleW(out, widen(text).c_str(), static_cast<DWORD>(widen(text).size()),
                                                &written, nullptr)
                                : WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            // A reader that closed the pipe early gets no message, though the status is still 1.
            if (!ok && GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_NO_DATA)
                say(std::string("cannot write the ") + (o.help ? "help text" : "version") + " to standard output");
            return ok ? 0 : 1;
        }
        check_single_picture(o);
        return capture(o);
    } catch (const UsageError& e) {
        say(e.what());
        return 2;
    } catch (const CaptureError& e) {
        say(e.what());
        return 1;
    } catch (const OutputClosed&) {
        return 1;
    } catch (const Interrupted& i) {
        // Frames sent to standard output cannot be taken back.
        say("stopped by " + stop_name(i.signal) + (to_stdout ? "" : ", output removed"));
        // Ctrl+C gives 128 + 2 = 130, and logoff or shutdown 128 + 15 = 143.
        return 128 + i.signal;
    } catch (const std::bad_alloc&) {
        print_error("papermoons-capture: not enough memory\n");
        return 1;
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
}
}  // namespace

int main() {
    // Installed before the options are read, so a stop is handled from the start. stop_finished
    // must come after run() has returned and its outputs are destroyed: until then the console
    // thread keeps cancelling writes, and after about a second it ends the process.
    install_console_stops();
    const int status = run();
    stop_finished();
    return status;
}
