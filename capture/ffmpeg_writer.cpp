// Video through an ffmpeg child process fed raw frames through a pipe.
#include <fcntl.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "capture/errors.h"
#include "capture/ffmpeg_process.h"
#include "capture/files.h"
#include "capture/messages.h"
#include "capture/packets.h"
#include "capture/prepared.h"
#include "capture/stops.h"
#include "capture/writers.h"

namespace {

// The descriptor under which ffmpeg finds the file it writes.
const std::string OUTPUT_DEVICE = "/dev/fd/3";

// The ffmpeg program, fed raw frames through a pipe; it writes the
// temporary file through a descriptor handed down to it, never by name, and
// the file is renamed once ffmpeg has finished cleanly.
class FfmpegWriter : public FrameWriter {
public:
    explicit FfmpegWriter(const Options& o)
        : options_(o), file_(o.output), ffmpeg_(ffmpeg_arguments(o, OUTPUT_DEVICE), {file_.fd()}) {}

    std::unique_ptr<PreparedFrame> new_frame() override { return encoder_frame(options_); }

    // Converting to yuv420p takes about as long as x264 takes to encode the frame.
    int workers() const override { return yuv_input(options_) ? std::min(2, available_cores()) : 0; }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        written_ += count;
        // A frame larger than twice the pipe goes in by reference, all but
        // the pipe's size of it: vmsplice hands ffmpeg the frame's own
        // pages, which it copies out as it reads, and spares us the copy
        // into the pipe. The rest is copied by write(), whole, and once
        // that is done the pipe holds nothing but copied bytes: every page
        // handed over has been read, and the frame may change. Smaller
        // frames, and a kernel without vmsplice, take write() alone.
        const int fd = ffmpeg_.input();
        const int pipe = fcntl(fd, F_GETPIPE_SZ);
        const std::size_t by_reference =
            spliced_ && pipe > 0 && frame.size() > 2 * static_cast<std::size_t>(pipe)
                ? frame.size() - static_cast<std::size_t>(pipe)
                : 0;
        for (std::int64_t i = 0; i < count; ++i) {
            std::size_t at = 0;
            int error = 0;
            while (at < by_reference && error == 0) {
                iovec piece{const_cast<std::uint8_t*>(frame.data()) + at, by_reference - at};
                const ssize_t n = vmsplice(fd, &piece, 1, 0);
                if (n >= 0) {
                    at += static_cast<std::size_t>(n);
                    continue;
                }
                error = errno;
                check_interrupted();
                if (error == EINTR) error = 0;
                if (error == ENOSYS || error == EINVAL) {
                    spliced_ = false;  // write() from here on
                    error = 0;
                    break;
                }
            }
            // Whole frames otherwise: ffmpeg reads a frame at a time, and one
            // write of a frame costs the kernel far less than many small ones.
            if (error == 0) error = write_all(fd, frame.data() + at, frame.size() - at);
            if (error == EPIPE) fail(std::nullopt);
            if (error != 0) throw CaptureError(std::string("cannot write to ffmpeg: ") + std::strerror(error));
        }
    }

    void finish() override {
        // An ffmpeg that has ended before it is told the input is complete
        // has not taken every frame, whatever its status.
        const bool ended_early = ffmpeg_.ended();
        ffmpeg_.close_input();
        const int status = ffmpeg_.wait();
        if (ended_early || !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(status);
        check_interrupted();
        // FFV1 holds a packet for each frame, which the file's structure
        // shows without decoding: a file that ffmpeg left short is no video.
        if (options_.format->codec == Codec::ffv1)
            if (const std::int64_t held = count_video_packets(file_.fd(), options_.format->muxer); held != written_) {
                const std::string said = ffmpeg_.last_line({{OUTPUT_DEVICE, options_.output}});
                throw CaptureError("'" + options_.output + "' holds " + std::to_string(std::max<std::int64_t>(held, 0)) +
                                   " of its " + frames_text(written_) + (said.empty() ? "" : ": " + said));
            }
        file_.close();
        file_.commit(options_.force);
    }

private:
    [[noreturn]] void fail(std::optional<int> status) { ffmpeg_.fail(status, {{OUTPUT_DEVICE, options_.output}}); }

    Options options_;
    std::int64_t written_ = 0;
    bool spliced_ = true;  // frames go in partly by reference
    TempFile file_;
    FfmpegProcess ffmpeg_;  // last, so it is killed before the temporary file goes
};

}  // namespace

std::unique_ptr<PreparedFrame> encoder_frame(const Options& o) {
    if (yuv_input(o)) return yuv420_frame(o.width, o.height);
    if (input_format(o) == "bgr0") return bgr0_frame();
    const FrameSize input = input_size(o);
    if (input.width != o.width || input.height != o.height)
        return rgb_frame(input.width, input.height, input.width, input.height);
    return rgb_frame(o.width, o.height, o.picture_width, o.picture_height);
}

std::unique_ptr<FrameWriter> ffmpeg_writer(const Options& options) { return std::make_unique<FfmpegWriter>(options); }
