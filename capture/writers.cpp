#include "capture/writers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/png_frames.h"
#include "capture/prepared.h"
#include "video/video.h"

namespace {

// Threads for ffmpeg's RGB to YUV conversion, which otherwise runs in one
// and holds the encoder back at large sizes.
constexpr int SCALE_THREADS = 8;

// The pixel format of the frames handed to ffmpeg: yuv420p made here, bgr0
// for what encodes RGB from the show's 320x200 frame (FFV1, lossless RGB
// H.264, the GIF's palettes), which takes it without a conversion, else RGB24.
std::string input_format(const Options& o) {
    if (yuv_input(o)) return "yuv420p";
    const FrameSize input = input_size(o);
    const bool small = input.width != o.width || input.height != o.height;
    return small && !lossy_yuv420(o) ? "bgr0" : "rgb24";
}

// The source column or row under the centre of output pixel i of n.
int source_index(int i, int source_n, int n) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source_n / (2 * static_cast<std::int64_t>(n)));
}

// Writes size bytes to a pipe in pieces the reader takes while they are still
// in the processor's cache, and without holding the pipe for a whole frame,
// which takes half as long again. Returns 0 or the errno.
int write_to_pipe(int fd, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t PIECE = 8192;
    int error = 0;
    for (std::size_t at = 0; at < size && error == 0; at += PIECE)
        error = write_all(fd, data + at, std::min(PIECE, size - at));
    return error;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Raw RGB24 frames into a file or onto standard output.
class RawWriter : public FrameWriter {
public:
    explicit RawWriter(const Options& o) : force_(o.force) {
        if (o.kind == OutputKind::raw_file) {
            file_.emplace(o.output);
            return;
        }
        // A larger pipe means fewer, larger transfers to the reader.
        struct stat st;
        pipe_ = fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
        if (pipe_ && fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < PIPE_BYTES) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, PIPE_BYTES);
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        return rgb_frame(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT);
    }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        const int fd = file_ ? file_->fd() : STDOUT_FILENO;
        for (std::int64_t i = 0; i < count; ++i) {
            const int error =
                pipe_ ? write_to_pipe(fd, frame.data(), frame.size()) : write_all(fd, frame.data(), frame.size());
            if (error == 0) continue;
            if (!file_ && error == EPIPE) {
                // Ctrl+C reaches every process of a pipeline, and the reader
                // may be gone before our own SIGINT is here: wait for it a
                // moment, so that the stop is reported as what it is.
                const timespec moment{0, 20'000'000};
                nanosleep(&moment, nullptr);
                check_interrupted();
                throw OutputClosed{};
            }
            throw CaptureError("cannot write " + (file_ ? "'" + file_->target() + "'" : "to standard output") +
                               ": " + std::strerror(error));
        }
    }

    void finish() override {
        if (!file_) return;
        file_->close();
        check_interrupted();
        file_->commit(force_);
    }

private:
    static constexpr int PIPE_BYTES = 1 << 20;
    bool force_;
    bool pipe_ = false;
    std::optional<TempFile> file_;
};

// One colour-mapped PNG per frame (capture/png_frames.h), encoded on every
// core side by side and written in order. A series goes into a hidden folder
// and into place at finish, a single picture through a temporary file.
class PngWriter : public FrameWriter {
public:
    PngWriter(const Options& o, std::int64_t frames) : options_(o) {
        if (o.pattern.numbered)
            series_.emplace(o.pattern, frames, o.force);
        else
            single_.emplace(o.output);  // one picture: a file like any other
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        return png_frame(options_.width, options_.height, options_.picture_width, options_.picture_height);
    }

    int workers() const override { return series_ ? available_cores() : 0; }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        if (series_) {
            for (std::int64_t i = 0; i < count; ++i) series_->add(frame.data(), frame.size());
            return;
        }
        if (const int error = write_all(single_->fd(), frame.data(), frame.size()); error != 0)
            throw CaptureError("cannot write '" + single_->target() + "': " + std::strerror(error));
    }

    void finish() override {
        if (single_) single_->close();
        check_interrupted();
        if (series_)
            series_->commit();
        else
            single_->commit(options_.force);
    }

private:
    Options options_;
    std::optional<FrameSeries> series_;  // a numbered series
    std::optional<TempFile> single_;     // or one picture
};

// A child process, killed and reaped if it is still running when destroyed.
class Child {
public:
    Child() = default;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void set(pid_t pid) { pid_ = pid; }
    // Waits for the exit and returns the wait status.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) break;
            check_interrupted();
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Puts from on descriptor to in a child about to exec; from == to only
// needs its close-on-exec flag cleared.
void move_fd(int from, int to) {
    if (from == to)
        fcntl(to, F_SETFD, 0);
    else
        dup2(from, to);
}

// The ffmpeg program, fed raw frames through a pipe; it writes a temporary
// file that is renamed once ffmpeg has finished cleanly.
class FfmpegWriter : public FrameWriter {
public:
    explicit FfmpegWriter(const Options& o) : options_(o), force_(o.force), output_(o.output), file_(o.output) {
        file_.close();  // ffmpeg opens it by name
        start(ffmpeg_arguments(o, file_.path()));
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        const Options& o = options_;
        if (yuv_input(o)) return yuv420_frame(o.width, o.height);
        if (input_format(o) == "bgr0") return bgr0_frame();
        const FrameSize input = input_size(o);
        if (input.width != o.width || input.height != o.height)
            return rgb_frame(input.width, input.height, input.width, input.height);
        return rgb_frame(o.width, o.height, o.picture_width, o.picture_height);
    }

    // Converting to yuv420p takes about as long as x264 takes to encode the frame.
    int workers() const override { return yuv_input(options_) ? std::min(2, available_cores()) : 0; }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        for (std::int64_t i = 0; i < count; ++i) {
            const int error = write_to_pipe(input_.get(), frame.data(), frame.size());
            if (error == EPIPE) fail(std::nullopt);
            if (error != 0) throw CaptureError(std::string("cannot write to ffmpeg: ") + std::strerror(error));
        }
    }

    void finish() override {
        input_.reset();  // end of input: ffmpeg completes the file and exits
        const int status = child_.wait();
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(status);
        check_interrupted();
        file_.commit(force_);
    }

private:
    void start(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        errors_ = Fd(memfd_create("ffmpeg-errors", MFD_CLOEXEC));
        Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        int data[2], report[2];
        if (errors_.get() < 0 || null.get() < 0 || pipe2(data, O_CLOEXEC) != 0)
            throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        Fd data_read(data[0]);
        input_ = Fd(data[1]);
        if (pipe2(report, O_CLOEXEC) != 0)
            throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        Fd report_read(report[0]), report_write(report[1]);

        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        if (pid == 0) {
            // Its own process group: a Ctrl-C at the terminal reaches only us,
            // and we decide what happens to the encoder. It dies with us, so
            // it never completes a file we have not seen through.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(SIGXFSZ, SIG_DFL);
            move_fd(data[0], STDIN_FILENO);
            move_fd(null.get(), STDOUT_FILENO);
            move_fd(errors_.get(), STDERR_FILENO);
            execvp(argv[0], argv.data());
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            _exit(127);
        }
        child_.set(pid);
        data_read.reset();
        report_write.reset();
        fcntl(input_.get(), F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers

        // The report pipe closes on a successful exec and carries errno otherwise.
        int error = 0;
        ssize_t n;
        while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) check_interrupted();
        if (n == static_cast<ssize_t>(sizeof error)) {
            child_.wait();
            if (error == ENOENT)
                throw CaptureError("ffmpeg not found: video output needs the ffmpeg program (Debian package ffmpeg: "
                                   "sudo apt install ffmpeg)");
            throw CaptureError(std::string("cannot run ffmpeg: ") + std::strerror(error));
        }
    }

    // ffmpeg stopped early or failed: report its last line of errors.
    [[noreturn]] void fail(std::optional<int> status) {
        input_.reset();
        const int s = status ? *status : child_.wait();
        const std::string how = WIFSIGNALED(s) ? "was killed by signal " + std::to_string(WTERMSIG(s)) + " (" +
                                                     strsignal(WTERMSIG(s)) + ")"
                                               : "failed with exit status " + std::to_string(WEXITSTATUS(s));
        // ffmpeg knows the file by its temporary name; the user knows it by OUTPUT.
        std::string line = last_error_line();
        for (const std::string& name : {"file:" + file_.path(), file_.path()})
            for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + output_.size()))
                line.replace(at, name.size(), output_);
        throw CaptureError("ffmpeg " + how + (line.empty() ? "" : ": " + line));
    }

    std::string last_error_line() {
        const off_t size = lseek(errors_.get(), 0, SEEK_END);
        if (size <= 0) return "";
        const off_t from = size > 4096 ? size - 4096 : 0;
        std::string text(static_cast<std::size_t>(size - from), '\0');
        const ssize_t n = pread(errors_.get(), text.data(), text.size(), from);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_last_of("\r\n");
        return start == std::string::npos ? text : text.substr(start + 1);
    }

    Options options_;
    bool force_;
    std::string output_;
    TempFile file_;
    Fd errors_;
    Fd input_;
    Child child_;  // last, so it is killed before the temporary file goes
};

}  // namespace

FrameSize input_size(const Options& o) {
    const bool whole = o.picture_width == o.width && o.picture_height == o.height && o.width % SCREEN_WIDTH == 0 &&
                       o.height % SCREEN_HEIGHT == 0;
    return o.kind == OutputKind::video && whole ? FrameSize{SCREEN_WIDTH, SCREEN_HEIGHT} : FrameSize{o.width, o.height};
}

bool yuv_input(const Options& o) {
    const FrameSize input = input_size(o);
    return lossy_yuv420(o) && o.format != VideoFormat::webm && input.width == SCREEN_WIDTH &&
           input.height == SCREEN_HEIGHT;
}

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out) {
    YuvScratch scratch;
    rgb_to_yuv420(rgb, src_width, src_height, out_width, out_height, out, scratch);
}

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out, YuvScratch& scratch) {
    // BT.709 in studio range: Y 16..235, Cb and Cr 128 +- 112.
    constexpr double KR = 0.2126, KB = 0.0722, KG = 1 - KR - KB;
    const std::size_t pixels = static_cast<std::size_t>(src_width) * static_cast<std::size_t>(src_height);
    std::vector<std::uint8_t>& luma = scratch.luma;
    std::vector<double>&cb = scratch.cb, &cr = scratch.cr;
    luma.resize(pixels);
    cb.resize(pixels);
    cr.resize(pixels);
    // A table by colour, each entry holding the last colour that hashed there.
    constexpr std::size_t COLOUR_SLOTS = 1024;
    constexpr std::uint32_t EMPTY = 0xffffffff;
    std::vector<YuvScratch::Colour>& colours = scratch.colours;
    if (colours.size() != COLOUR_SLOTS) colours.assign(COLOUR_SLOTS, YuvScratch::Colour{EMPTY, 0, 0, 0});
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t key = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                                  static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        YuvScratch::Colour& c = colours[(key * 2654435761u) >> 22];
        if (c.key != key) {
            const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const double y = KR * r + KG * g + KB * b;
            c = {key, to_byte(16 + 219 * y / 255), 128 + 224 * (b - y) / (2 * (1 - KB)) / 255,
                 128 + 224 * (r - y) / (2 * (1 - KR)) / 255};
        }
        luma[i] = c.luma;
        cb[i] = c.cb;
        cr[i] = c.cr;
    }
    std::vector<int>& column = scratch.column;
    column.resize(static_cast<std::size_t>(out_width));
    for (int x = 0; x < out_width; ++x) column[static_cast<std::size_t>(x)] = source_index(x, src_width, out_width);
    const auto at = [&](int row, int x) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(src_width) +
               static_cast<std::size_t>(column[static_cast<std::size_t>(x)]);
    };

    const std::size_t out_row = static_cast<std::size_t>(out_width);
    for (int y = 0, previous = -1; y < out_height; ++y) {
        const int row = source_index(y, src_height, out_height);
        std::uint8_t* line = out + static_cast<std::size_t>(y) * out_row;
        if (row == previous)
            std::memcpy(line, line - out_row, out_row);  // the same source row as the line above
        else
            for (int x = 0; x < out_width; ++x) line[x] = luma[at(row, x)];
        previous = row;
    }
    const int chroma_width = out_width / 2, chroma_height = out_height / 2;
    const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
    std::uint8_t* cb_plane = out + out_row * static_cast<std::size_t>(out_height);
    std::uint8_t* cr_plane = cb_plane + chroma_bytes;
    const std::size_t chroma_row = static_cast<std::size_t>(chroma_width);
    for (int cy = 0, previous_top = -1, previous_bottom = -1; cy < chroma_height; ++cy) {
        const int top = source_index(2 * cy, src_height, out_height);
        const int bottom = source_index(2 * cy + 1, src_height, out_height);
        std::uint8_t* cb_line = cb_plane + static_cast<std::size_t>(cy) * chroma_row;
        std::uint8_t* cr_line = cr_plane + static_cast<std::size_t>(cy) * chroma_row;
        if (top == previous_top && bottom == previous_bottom) {
            // The same source pixels as the row above: the same samples.
            std::memcpy(cb_line, cb_line - chroma_row, chroma_row);
            std::memcpy(cr_line, cr_line - chroma_row, chroma_row);
            continue;
        }
        previous_top = top;
        previous_bottom = bottom;
        for (int cx = 0; cx < chroma_width; ++cx) {
            const std::size_t left = static_cast<std::size_t>(2 * cx);
            if (cx > 0 && column[left] == column[left - 2] && column[left + 1] == column[left - 1]) {
                cb_line[cx] = cb_line[cx - 1];  // the same source pixels as the sample before
                cr_line[cx] = cr_line[cx - 1];
                continue;
            }
            const std::size_t a = at(top, 2 * cx), b = at(top, 2 * cx + 1), c = at(bottom, 2 * cx),
                              d = at(bottom, 2 * cx + 1);
            // Means of values within 16..240: rounding needs no clamp.
            cb_line[cx] = static_cast<std::uint8_t>((cb[a] + cb[b] + cb[c] + cb[d]) / 4 + 0.5);
            cr_line[cx] = static_cast<std::uint8_t>((cr[a] + cr[b] + cr[c] + cr[d]) / 4 + 0.5);
        }
    }
}

std::vector<std::string> ffmpeg_arguments(const Options& o, const std::string& path) {
    const FrameSize input = input_size(o);
    const bool yuv_frames = yuv_input(o);
    std::vector<std::string> a = {"ffmpeg",
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  input_format(o),
                                  "-s",
                                  yuv_frames ? std::to_string(o.width) + "x" + std::to_string(o.height)
                                             : std::to_string(input.width) + "x" + std::to_string(input.height),
                                  "-r",
                                  std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den),
                                  "-i",
                                  "pipe:0"};
    // Converted to BT.709 studio range and tagged so, which is what players
    // assume for video of this size; the conversion runs in several threads.
    const std::string threads = ":threads=" + std::to_string(SCALE_THREADS);
    const std::string enlarge = input.width == o.width && input.height == o.height ? ""
                                : "scale=" + std::to_string(o.width) + ":" + std::to_string(o.height) +
                                      ":flags=neighbor" + threads + ",";
    std::vector<std::string> yuv = {"-vf",
                                    enlarge + "scale=out_color_matrix=bt709:out_range=tv" + threads +
                                        ",format=yuv420p",
                                    "-colorspace",
                                    "bt709",
                                    "-color_primaries",
                                    "bt709",
                                    "-color_trc",
                                    "bt709",
                                    "-color_range",
                                    "tv"};
    if (yuv_frames) yuv.erase(yuv.begin(), yuv.begin() + 2);  // converted already: only the tags
    // RGB output from the show's own frames: enlarged by ffmpeg, each pixel a block.
    const std::vector<std::string> enlarge_rgb =
        enlarge.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-vf", enlarge.substr(0, enlarge.size() - 1)};
    std::vector<std::string> codec;
    const char* muxer = "";
    switch (o.format) {
    case VideoFormat::mp4:
    case VideoFormat::mov:
        if (o.lossless) {
            // Lossless H.264 in RGB: decodes to exactly the frames written.
            codec = enlarge_rgb;
            codec.insert(codec.end(), {"-c:v", "libx264rgb", "-preset", "veryfast", "-qp", "0", "-pix_fmt", "bgr0"});
        } else {
            // superfast keeps x264's frame threads busy at 1600x1200; at the
            // same CRF its PSNR is as high as veryfast's, the file larger.
            codec = {"-c:v", "libx264", "-preset", "superfast", "-tune", "animation",
                     "-crf", std::to_string(o.crf >= 0 ? o.crf : 18)};
            codec.insert(codec.end(), yuv.begin(), yuv.end());
        }
        codec.insert(codec.end(), {"-movflags", "+faststart"});
        muxer = o.format == VideoFormat::mp4 ? "mp4" : "mov";
        break;
    case VideoFormat::webm:
        // The realtime mode at its fastest, in rows and tiles across the
        // cores, with a CRF two steps finer than the good mode's 24 for the
        // same PSNR: about three times as fast.
        codec = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "2"};
        if (o.lossless) {
            // Lossless VP9 in planar RGB.
            codec.insert(codec.end(), enlarge_rgb.begin(), enlarge_rgb.end());
            codec.insert(codec.end(), {"-lossless", "1", "-pix_fmt", "gbrp"});
        } else {
            codec.insert(codec.end(), {"-crf", std::to_string(o.crf >= 0 ? o.crf : 20), "-b:v", "0"});
            codec.insert(codec.end(), yuv.begin(), yuv.end());
        }
        muxer = "webm";
        break;
    case VideoFormat::mkv:
    case VideoFormat::avi:
        // Lossless RGB: decoding gives back exactly the frames written.
        codec = enlarge_rgb;
        codec.insert(codec.end(), {"-c:v", "ffv1", "-level", "3", "-slices", "16", "-slicecrc", "1", "-pix_fmt", "bgr0"});
        muxer = o.format == VideoFormat::mkv ? "matroska" : "avi";
        break;
    case VideoFormat::gif:
        // A palette made for each frame: a frame has at most 256 colours, so
        // the GIF shows them exactly, without dithering. Each frame is whole:
        // the encoder's cropping and transparency between frames compare
        // colour indices of frames with different palettes.
        // From the show's own frames the palette is found on the small frame,
        // which has the same colours, and only the frame that is mapped to it
        // is enlarged.
        codec = {"-vf",
                 "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];[b]" +
                     (enlarge.empty() ? "" : enlarge.substr(0, enlarge.size() - 1) + "[e];[e]") +
                     "[p]paletteuse=new=1:dither=none",
                 "-gifflags", "-offsetting-transdiff"};
        // The muxer gives frame j the delay to frame j + 1 in whole hundredths
        // of a second, rounded, and the last frame the delay before it; the
        // last frame gets its own, so the clip lasts frames / rate.
        if (o.frames > 0) {
            auto hundredths = [&](std::int64_t j) { return (200 * j * o.rate.den + o.rate.num) / (2 * o.rate.num); };
            codec.insert(codec.end(), {"-final_delay", std::to_string(hundredths(o.frames) - hundredths(o.frames - 1))});
        }
        muxer = "gif";
        break;
    }
    a.insert(a.end(), codec.begin(), codec.end());
    // "file:" keeps ffmpeg from reading a name with a colon as a protocol.
    a.insert(a.end(), {"-f", muxer, "file:" + path});
    return a;
}

std::unique_ptr<FrameWriter> open_writer(const Options& o, std::int64_t frames) {
    switch (o.kind) {
    case OutputKind::raw_stdout:
    case OutputKind::raw_file:
        return std::make_unique<RawWriter>(o);
    case OutputKind::png_sequence:
        return std::make_unique<PngWriter>(o, frames);
    case OutputKind::video:
        break;
    }
    return std::make_unique<FfmpegWriter>(o);
}
