#include "capture/ffmpeg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "capture/errors.h"

void PipeTail::start(Fd read_end) {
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

const std::string& PipeTail::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    if (text_.size() > KEPT) text_.erase(0, text_.size() - KEPT);
    return text_;
}

void PipeTail::read_all() {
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

namespace {

[[noreturn]] void cannot_start(int error) {
    throw CaptureError(std::string("cannot start ffmpeg: ") + std::strerror(error));
}

// The last line of text that is not empty; but where a line says that a
// write found no room (a full disk, a file size limit, a quota), the last
// such line: what ffmpeg says after it (its muxer's trailer failing with
// "Invalid argument") follows from it.
std::string last_line_of(std::string text) {
    // The join opens its parts without a decoder, and ffmpeg says so of
    // each (and that it said it again): those lines never say what failed.
    for (const char* noise : {"not on whitelist 'none'", "Last message repeated"})
        for (std::size_t at = text.find(noise); at != std::string::npos; at = text.find(noise, at)) {
            const std::size_t start = text.find_last_of("\r\n", at);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            const std::size_t end = text.find_first_of("\r\n", at);
            text.erase(from, end == std::string::npos ? std::string::npos : end + 1 - from);
            at = from;
        }
    auto line_at = [&](std::size_t at) {
        const std::size_t start = text.find_last_of("\r\n", at);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        return text.substr(from, text.find_first_of("\r\n", from) - from);
    };
    std::size_t room = std::string::npos;
    for (const int error : {ENOSPC, EFBIG, EDQUOT}) {
        const std::size_t at = text.rfind(std::strerror(error));
        if (at != std::string::npos && (room == std::string::npos || at > room)) room = at;
    }
    if (room != std::string::npos) return line_at(room);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return line_at(text.size());
}

// Where program may be: itself if it names a path, else in each folder of
// PATH named from the root (the default path when PATH is unset). An empty,
// "." or relative entry is skipped: it would run a program planted in
// whatever folder the capture is started from.
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::string path;
    if (const char* variable = std::getenv("PATH")) {
        path = variable;
    } else {
        path.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    std::vector<std::string> candidates;
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t to = path.find(':', from);
        if (to == std::string::npos) to = path.size();
        std::string dir = path.substr(from, to - from);
        from = to + 1;
        if (dir.empty() || dir[0] != '/') continue;
        if (dir.back() != '/') dir.push_back('/');
        candidates.push_back(dir + program);
    }
    return candidates;
}

}  // namespace

FfmpegProcess::FfmpegProcess(const std::vector<std::string>& arguments, const std::vector<int>& inherited,
                             int output) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> candidates = program_candidates(arguments[0]);

    Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int data[2], report[2], errors[2];
    if (null.get() < 0 || pipe2(data, O_CLOEXEC) != 0) cannot_start(errno);
    Fd data_read(data[0]);
    input_ = Fd(data[1]);
    if (pipe2(errors, O_CLOEXEC) != 0) cannot_start(errno);
    Fd errors_read(errors[0]), errors_write(errors[1]);
    if (pipe2(report, O_CLOEXEC) != 0) cannot_start(errno);
    Fd report_read(report[0]), report_write(report[1]);
    // What the child's descriptors 0, 1, 2, 3... are made from: copies above
    // all of those, so that no move overwrites a source still to be moved.
    const int lowest = 3 + static_cast<int>(inherited.size());
    std::vector<int> wanted = {data[0], output >= 0 ? output : null.get(), errors[1]};
    wanted.insert(wanted.end(), inherited.begin(), inherited.end());
    std::vector<Fd> sources;
    for (int fd : wanted) {
        sources.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, lowest));
        if (sources.back().get() < 0) cannot_start(errno);
    }

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) cannot_start(errno);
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
        // dup2 leaves the copies open across exec; the sources close.
        for (std::size_t i = 0; i < sources.size(); ++i) dup2(sources[i].get(), static_cast<int>(i));
        // As execvp does: the first that runs; a folder that cannot be
        // searched or a file that may not be run is said if nothing runs.
        int error = ENOENT;
        for (const std::string& candidate : candidates) {
            execv(candidate.c_str(), argv.data());
            if (errno == EACCES) error = EACCES;
            else if (errno != ENOENT && errno != ENOTDIR) {
                error = errno;
                break;
            }
        }
        (void)!::write(report[1], &error, sizeof error);
        _exit(127);
    }
    pid_ = pid;
    sources.clear();
    data_read.reset();
    errors_write.reset();
    report_write.reset();
    fcntl(input_.get(), F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers

    // The report pipe closes on a successful exec and carries errno otherwise.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) check_interrupted();
    if (n == static_cast<ssize_t>(sizeof error)) {
        wait();
        if (error == ENOENT)
            throw CaptureError("ffmpeg not found: video output needs the ffmpeg program (Debian package ffmpeg: "
                               "sudo apt install ffmpeg)");
        throw CaptureError(std::string("cannot run ffmpeg: ") + std::strerror(error));
    }
    errors_.start(std::move(errors_read));
}

bool FfmpegProcess::ended() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

int FfmpegProcess::wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) break;
        check_interrupted();
    }
    pid_ = -1;
    return status;
}

int FfmpegProcess::wait(const std::function<void()>& tick) {
    while (!ended()) {
        const timespec moment{0, 10'000'000};
        nanosleep(&moment, nullptr);
        check_interrupted();
        tick();
    }
    return wait();
}

void FfmpegProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void FfmpegProcess::signal_kill() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void FfmpegProcess::fail(std::optional<int> status, const DeviceNames& names) {
    input_.reset();
    const int s = status ? *status : wait();
    const std::string how =
        WIFSIGNALED(s) ? "was killed by signal " + std::to_string(WTERMSIG(s)) + " (" + strsignal(WTERMSIG(s)) + ")"
        : WEXITSTATUS(s) == 0 ? "ended with exit status 0 before taking all the frames"
                              : "failed with exit status " + std::to_string(WEXITSTATUS(s));
    const std::string line = last_line(names);
    throw CaptureError("ffmpeg " + how + (line.empty() ? "" : ": " + line));
}

std::string FfmpegProcess::last_line(const DeviceNames& names) {
    // ffmpeg knows its files by descriptor; the user knows them by name.
    std::string line = last_line_of(errors_.stop());
    for (const auto& [device, name] : names)
        for (const std::string& form : {"file:" + device, device})
            for (std::size_t at = line.find(form); at != std::string::npos; at = line.find(form, at + name.size()))
                line.replace(at, form.size(), name);
    return line;
}
