// Video through an ffmpeg child process fed raw frames through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/prepared.h"
#include "capture/stops.h"
#include "capture/writers.h"
#include "video/video.h"

namespace {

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
    // Whether it has ended, without reaping it.
    bool ended() const {
        siginfo_t info{};
        return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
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

// The descriptor under which ffmpeg finds the file it writes.
constexpr int OUTPUT_FD = 3;

// The last bytes a child writes into a pipe, read by a thread of its own so
// that the child never waits on us, and kept only up to a few kilobytes
// however much it writes.
class PipeTail {
public:
    static constexpr std::size_t KEPT = 8192;

    PipeTail() = default;
    ~PipeTail() { stop(); }
    PipeTail(const PipeTail&) = delete;
    PipeTail& operator=(const PipeTail&) = delete;

    // Starts reading read_end, which the child's end of the pipe feeds.
    void start(Fd read_end) {
        pipe_ = std::move(read_end);
        fcntl(pipe_.get(), F_SETFL, fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
        wake_ = Fd(eventfd(0, EFD_CLOEXEC));
        if (wake_.get() < 0) throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        // Every signal stays with the main thread, whose calls they interrupt.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            thread_ = std::thread([this] { read_all(); });
        } catch (const std::system_error& e) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw CaptureError(std::string("cannot start ffmpeg: ") + e.what());
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    // Once the child has ended: reads what is still in the pipe, stops, and
    // returns the bytes kept.
    const std::string& stop() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        return text_;
    }

private:
    void read_all() {
        char buffer[1 << 16];
        bool stopping = false;
        std::size_t after_stop = 0;
        for (;;) {
            if (!stopping) {
                pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
                stopping = fds[1].revents != 0;
            }
            const ssize_t n = ::read(pipe_.get(), buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
                if (text_.size() > 2 * KEPT) text_.erase(0, text_.size() - KEPT);
                // What a child left writing after its parent ended is not waited for.
                if (stopping && (after_stop += static_cast<std::size_t>(n)) > (1u << 20)) return;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || stopping) return;
        }
    }

    Fd pipe_;
    Fd wake_;
    std::thread thread_;
    std::string text_;
};

// The ffmpeg program, fed raw frames through a pipe; it writes the
// temporary file through a descriptor handed down to it, never by name, and
// the file is renamed once ffmpeg has finished cleanly.
class FfmpegWriter : public FrameWriter {
public:
    explicit FfmpegWriter(const Options& o) : options_(o), force_(o.force), output_(o.output), file_(o.output) {
        start(ffmpeg_arguments(o, "/dev/fd/" + std::to_string(OUTPUT_FD)));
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
        // An ffmpeg that has ended before it is told the input is complete
        // has not taken every frame, whatever its status.
        const bool ended_early = child_.ended();
        input_.reset();  // end of input: ffmpeg completes the file and exits
        const int status = child_.wait();
        if (ended_early || !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(status);
        check_interrupted();
        file_.close();
        file_.commit(force_);
    }

private:
    void start(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        int data[2], report[2], errors[2];
        if (null.get() < 0 || pipe2(data, O_CLOEXEC) != 0)
            throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        Fd data_read(data[0]);
        input_ = Fd(data[1]);
        if (pipe2(errors, O_CLOEXEC) != 0)
            throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
        Fd errors_read(errors[0]), errors_write(errors[1]);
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
            // Every source is above 2, and the one for OUTPUT_FD goes last.
            move_fd(data[0], STDIN_FILENO);
            move_fd(null.get(), STDOUT_FILENO);
            move_fd(errors[1], STDERR_FILENO);
            move_fd(file_.fd(), OUTPUT_FD);
            execvp(argv[0], argv.data());
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            _exit(127);
        }
        child_.set(pid);
        data_read.reset();
        errors_write.reset();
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
        errors_.start(std::move(errors_read));
    }

    // ffmpeg stopped early or failed: report its last line of errors.
    [[noreturn]] void fail(std::optional<int> status) {
        input_.reset();
        const int s = status ? *status : child_.wait();
        const std::string how =
            WIFSIGNALED(s) ? "was killed by signal " + std::to_string(WTERMSIG(s)) + " (" + strsignal(WTERMSIG(s)) + ")"
            : WEXITSTATUS(s) == 0 ? "ended with exit status 0 before taking all the frames"
                                  : "failed with exit status " + std::to_string(WEXITSTATUS(s));
        // ffmpeg knows the file by its descriptor; the user knows it by OUTPUT.
        std::string line = last_line(errors_.stop());
        const std::string device = "/dev/fd/" + std::to_string(OUTPUT_FD);
        for (const std::string& name : {"file:" + device, device})
            for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + output_.size()))
                line.replace(at, name.size(), output_);
        throw CaptureError("ffmpeg " + how + (line.empty() ? "" : ": " + line));
    }

    // The last line of text that is not empty.
    static std::string last_line(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_last_of("\r\n");
        return start == std::string::npos ? text : text.substr(start + 1);
    }

    Options options_;
    bool force_;
    std::string output_;
    TempFile file_;
    PipeTail errors_;
    Fd input_;
    Child child_;  // last, so it is killed before the temporary file goes
};

}  // namespace

std::unique_ptr<FrameWriter> ffmpeg_writer(const Options& options) { return std::make_unique<FfmpegWriter>(options); }
