// The capture tool's system on Linux: stop signals (capture/stops.h), files
// through descriptors (capture/files.h) and ffmpeg as a child process
// (capture/ffmpeg_process.h).
#include "capture/system.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "capture/errors.h"
#include "capture/ffmpeg_process.h"
#include "capture/files.h"
#include "capture/packets.h"
#include "capture/stops.h"
#include "platform/posix/standard_descriptors.h"

void start_system() {
    fill_standard_descriptors(true);
    install_stop_handlers();
}

void system_finished() {}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string system_version_note() { return ""; }
std::string system_help_note() { return ""; }

std::string stop_name(int stop) { return signal_name(stop); }

void quiet_stops() { quiet_stop_timer(); }

void note_frames_to_stdout() {}

void start_threads_without_stops(const std::function<void()>& start) {
    const BlockStopsForNewThreads block;
    start();
}

int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }
bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

int error_terminal_columns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void print_error(const std::string& text) { std::fputs(text.c_str(), stderr); }

// A full disk on standard output is a failure like any other; a reader that
// has gone ends it quietly, as with frames.
int print_text(const std::string& text, const char* what) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    const int error = errno;
    if (error != EPIPE)
        std::fprintf(stderr, "papermoons-capture: cannot write the %s to standard output: %s\n", what,
                     std::strerror(error));
    return 1;
}

void check_new_output(const std::string& target, bool force) { check_new_file(target, force); }

namespace {

class PosixOutputFile : public OutputFile {
public:
    explicit PosixOutputFile(const std::string& target) : OutputFile(target), file_(target) {}

    void write(const void* data, std::size_t size) override {
        if (const int error = write_all(file_.fd(), data, size); error != 0)
            throw CaptureError("cannot write '" + target() + "': " + std::strerror(error));
    }
    void close() override { file_.close(); }
    void commit(bool force) override { file_.commit(force); }
    std::optional<std::int64_t> video_packets(const std::string& muxer) const override {
        return count_video_packets(file_.fd(), muxer);
    }
    std::size_t read_at(std::uint64_t offset, void* data, std::size_t size) override {
        ssize_t n;
        do n = pread(file_.fd(), data, size, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        if (n < 0) throw CaptureError("cannot read '" + target() + "': " + std::strerror(errno));
        return static_cast<std::size_t>(n);
    }
    void write_at(std::uint64_t offset, const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = pwrite(file_.fd(), bytes, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw CaptureError("cannot write '" + target() + "': " + std::strerror(n < 0 ? errno : EIO));
            bytes += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
    }

    int fd() const { return file_.fd(); }

private:
    TempFile file_;
};

// The descriptor under which ffmpeg finds the file it writes.
const std::string OUTPUT_DEVICE = "/dev/fd/3";

// ffmpeg fed through a pipe; it writes the temporary file through a
// descriptor handed down to it, never by name.
class PosixEncoder : public VideoEncoder {
public:
    PosixEncoder(std::vector<std::string> arguments, PosixOutputFile& output)
        : target_(output.target()), ffmpeg_((arguments.back() = "file:" + OUTPUT_DEVICE, arguments), {output.fd()}) {}

    void write(const void* data, std::size_t size) override {
        // A frame larger than twice the pipe goes in whole by reference:
        // vmsplice lends ffmpeg the frame's own pages, which it copies out
        // as it reads, and spares us the copy into the pipe and the wait
        // for ffmpeg to take the frame's last bytes. The caller keeps the
        // frame unchanged until the next write (borrows()): once a whole
        // frame more than the pipe holds has gone in after it, every page
        // of it has been read. Smaller frames, and a kernel without
        // vmsplice, take write() alone.
        const int fd = ffmpeg_.input();
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const int pipe = fcntl(fd, F_GETPIPE_SZ);
        const std::size_t by_reference = spliced_ && pipe > 0 && size > 2 * static_cast<std::size_t>(pipe) ? size : 0;
        std::size_t at = 0;
        int error = 0;
        while (at < by_reference && error == 0) {
            iovec piece{const_cast<std::uint8_t*>(bytes) + at, by_reference - at};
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
        if (error == 0 && at < size) error = write_all(fd, bytes + at, size - at);
        if (error == EPIPE) fail(std::nullopt);
        if (error != 0) throw CaptureError(std::string("cannot write to ffmpeg: ") + std::strerror(error));
    }

    bool borrows() const override { return true; }

    void finish() override {
        // An ffmpeg that has ended before it is told the input is complete
        // has not taken every frame, whatever its status.
        const bool ended_early = ffmpeg_.ended();
        ffmpeg_.close_input();
        const int status = ffmpeg_.wait();
        if (ended_early || !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(status);
    }

    std::string last_line() override { return ffmpeg_.last_line({{OUTPUT_DEVICE, target_}}); }

private:
    [[noreturn]] void fail(std::optional<int> status) { ffmpeg_.fail(status, {{OUTPUT_DEVICE, target_}}); }

    std::string target_;
    bool spliced_ = true;  // large frames go in by reference
    FfmpegProcess ffmpeg_;
};

// The descriptor under which a decoder finds the file it reads.
const std::string INPUT_DEVICE = "/dev/fd/3";

// ffmpeg or ffprobe reading a file through a descriptor opened here (a
// series by its pattern), its standard output a pipe read here.
class PosixDecoder : public Decoder {
public:
    PosixDecoder(std::vector<std::string> arguments, std::size_t input_at, bool series)
        : program_(arguments.at(0)), input_name_(arguments.at(input_at)) {
        const std::string input = input_name_;
        Fd file;
        if (!series) {
            file = Fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (file.get() < 0) throw CaptureError(std::string("cannot open it: ") + std::strerror(errno));
            struct stat st {};
            if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw CaptureError("not a regular file");
            if (st.st_size == 0) throw CaptureError("the file is empty");
        }
        const std::string known = series ? "file:" + input : "file:" + INPUT_DEVICE;
        arguments[input_at] = known;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw CaptureError(std::string("cannot make a pipe: ") + std::strerror(errno));
        output_ = Fd(ends[0]);
        Fd write_end(ends[1]);
        // A series has no descriptor: the child's descriptor 3 is then a
        // second copy of its output, which it never uses.
        process_.emplace(arguments, std::vector<int>{series ? write_end.get() : file.get()}, write_end.get());
        process_->close_input();
    }

    std::size_t read(void* to, std::size_t size, int quiet_ms) override {
        for (;;) {
            pollfd p{output_.get(), POLLIN, 0};
            const int ready = poll(&p, 1, quiet_ms);
            check_interrupted();
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                process_->kill();
                throw CaptureError(program_ + " sent nothing for " + std::to_string(quiet_ms / 1000) + " s");
            }
            const ssize_t n = ::read(output_.get(), to, size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    std::string finish(bool kill) override {
        output_.reset();
        if (kill) {
            process_->kill();
            return "";
        }
        const int status = process_->wait();
        std::string said = process_->last_line({{INPUT_DEVICE, input_name_}});
        if (said.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            said = WIFSIGNALED(status) ? program_ + " was killed by signal " + std::to_string(WTERMSIG(status))
                                       : program_ + " failed with exit status " + std::to_string(WEXITSTATUS(status));
        return said;
    }

private:
    std::string program_;
    std::string input_name_;
    Fd output_;
    std::optional<FfmpegProcess> process_;
};

}  // namespace

std::unique_ptr<OutputFile> create_output_file(const std::string& target) {
    return std::make_unique<PosixOutputFile>(target);
}

namespace {

class PosixOutputSeries : public OutputSeries {
public:
    PosixOutputSeries(const FramePattern& pattern, std::int64_t last, bool force) : series_(pattern, last, force) {}
    void add(const void* data, std::size_t size) override { series_.add(data, size); }
    void commit() override { series_.commit(); }

private:
    FrameSeries series_;
};

}  // namespace

std::unique_ptr<OutputSeries> create_output_series(const FramePattern& pattern, std::int64_t last, bool force) {
    return std::make_unique<PosixOutputSeries>(pattern, last, force);
}

void write_standard_output(const void* data, std::size_t size) {
    // A larger pipe means fewer, larger transfers to the reader.
    static const bool pipe = [] {
        constexpr int PIPE_BYTES = 1 << 20;
        struct stat st;
        const bool fifo = fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
        if (fifo && fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < PIPE_BYTES) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, PIPE_BYTES);
        return fifo;
    }();
    const int error = pipe ? write_to_pipe(STDOUT_FILENO, static_cast<const std::uint8_t*>(data), size)
                           : write_all(STDOUT_FILENO, data, size);
    if (error == 0) return;
    if (error == EPIPE) {
        // Ctrl+C reaches every process of a pipeline, and the reader may be
        // gone before our own SIGINT is here: wait for it a moment, so that
        // the stop is reported as what it is.
        const timespec moment{0, 20'000'000};
        nanosleep(&moment, nullptr);
        check_interrupted();
        throw OutputClosed{};
    }
    throw CaptureError(std::string("cannot write to standard output: ") + std::strerror(error));
}

std::unique_ptr<VideoEncoder> start_encoder(std::vector<std::string> arguments, OutputFile& output) {
    return std::make_unique<PosixEncoder>(std::move(arguments), static_cast<PosixOutputFile&>(output));
}

namespace {

class PosixPrivateFolder : public PrivateFolder {
public:
    explicit PosixPrivateFolder(std::string path) : PrivateFolder(std::move(path)) {}
    // Only this user can write into it: what is in it is what the tool put there.
    ~PosixPrivateFolder() override {
        std::error_code ignored;
        std::filesystem::remove_all(path(), ignored);
    }
};

}  // namespace

std::unique_ptr<PrivateFolder> make_private_folder() {
    const char* variable = std::getenv("TMPDIR");
    std::string dir = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
    std::string name = dir + (dir.back() == '/' ? "" : "/") + "papermoons.XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        throw CaptureError("cannot make a folder in '" + dir + "': " + std::strerror(errno));
    return std::make_unique<PosixPrivateFolder>(name);
}

std::unique_ptr<Decoder> start_decoder(std::vector<std::string> arguments, std::size_t input_at, bool series) {
    return std::make_unique<PosixDecoder>(std::move(arguments), input_at, series);
}

FrameMemory::FrameMemory(std::size_t size) : size_(size) {
    // Whole 2 MiB runs, mapped with room to start the first on a 2 MiB
    // boundary: the kernel fills such runs with huge pages on first touch.
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    mapped_ = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE + HUGE_PAGE;
    mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    (void)madvise(mapping_, mapped_, MADV_HUGEPAGE);  // a hint only
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = static_cast<std::uint8_t*>(mapping_) + (HUGE_PAGE - start % HUGE_PAGE) % HUGE_PAGE;
}

FrameMemory::~FrameMemory() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}
