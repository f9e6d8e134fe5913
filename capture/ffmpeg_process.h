// One ffmpeg child process: fed through a pipe on its standard input, its
// messages kept, killed and reaped if it is still running when destroyed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/files.h"

// The last bytes a child writes into a pipe, read by a thread of its own so
// that the child never waits on us: the last KEPT bytes however much it
// writes.
class PipeTail {
public:
    static constexpr std::size_t KEPT = 8192;

    PipeTail() = default;
    ~PipeTail() { stop(); }
    PipeTail(const PipeTail&) = delete;
    PipeTail& operator=(const PipeTail&) = delete;

    // Starts reading read_end, which the child's end of the pipe feeds.
    void start(Fd read_end);
    // Once the child has ended: reads what is still in the pipe, stops, and
    // returns the last KEPT bytes.
    const std::string& stop();

private:
    void read_all();

    Fd pipe_;
    Fd wake_;
    std::thread thread_;
    std::string text_;
};

// Pairs of a descriptor's name as ffmpeg knows it ("/dev/fd/3") and the name
// the user knows.
using DeviceNames = std::vector<std::pair<std::string, std::string>>;

class FfmpegProcess {
public:
    // Starts the program arguments[0], looked for only in the folders of PATH
    // named from the root, in a process group of its own, with
    // standard output on output (/dev/null if -1) and inherited[i] as its
    // descriptor 3 + i. A missing ffmpeg is said in words (CaptureError).
    FfmpegProcess(const std::vector<std::string>& arguments, const std::vector<int>& inherited, int output = -1);
    ~FfmpegProcess() { kill(); }
    FfmpegProcess(const FfmpegProcess&) = delete;
    FfmpegProcess& operator=(const FfmpegProcess&) = delete;

    // Its standard input; -1 once closed.
    int input() const { return input_.get(); }
    // End of input: ffmpeg completes its output and exits.
    void close_input() { input_.reset(); }
    // Whether it has ended, without reaping it.
    bool ended() const;
    // Waits for the exit, a stop signal interrupting the wait, and returns
    // the wait status.
    int wait();
    // The same, calling tick every 10 ms meanwhile.
    int wait(const std::function<void()>& tick);
    // Kills and reaps it, if it runs.
    void kill();
    // Only sends it SIGKILL, so that another thread's write into its pipe
    // returns; kill() or wait() reaps it afterwards.
    void signal_kill() const;

    // It stopped early or failed: throws CaptureError with how, and its last
    // line of errors with the descriptors' names replaced. status: the wait
    // status, if it has been reaped.
    [[noreturn]] void fail(std::optional<int> status, const DeviceNames& names);
    // Once it has ended: the last line it wrote on stderr, the descriptors'
    // names replaced; "" if it wrote none.
    std::string last_line(const DeviceNames& names);

private:
    pid_t pid_ = -1;
    Fd input_;
    PipeTail errors_;
};
