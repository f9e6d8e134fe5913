// Programs the X tests start (the window player under Xvfb, the Windows
// programs under Wine): a command on an X display with its output in
// files, killed and reaped at the end of its scope if it still runs then.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Bound on every wait for an X server or a program.
inline constexpr std::chrono::seconds PATIENCE{30};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How a program is started: its arguments (the program by its full path),
// the X display, where its output goes (an empty err_path closes
// descriptors 0, 1 and 2 instead) and variables to set (an empty value
// removes the variable). Standard input is /dev/null.
struct Launch {
    std::vector<std::string> argv;
    std::string display;
    std::string out_path = "/dev/null";
    std::string err_path = "/dev/null";
    std::vector<std::pair<std::string, std::string>> env = {};
};

inline pid_t start(const Launch& l) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("DISPLAY", l.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    for (const auto& [name, value] : l.env)
        value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    if (l.err_path.empty()) {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(l.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(l.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
    }
    std::vector<char*> args;
    for (const auto& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

class Child {
public:
    explicit Child(const Launch& launch) : pid_(start(launch)), reaped_(pid_ <= 0) {}
    Child(const std::vector<std::string>& argv, const std::string& display, const std::string& out_path,
          const std::string& err_path)
        : Child(Launch{argv, display, out_path, err_path}) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status once the program has ended (killed by signal s gives
    // 1000 + s), or nothing while it runs.
    std::optional<int> poll() {
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        return status_;
    }

    // Waits a bounded time for the end; nothing if it did not come.
    std::optional<int> wait(std::chrono::milliseconds patience = PATIENCE) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!poll() && !reaped_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return status_;
    }

    void signal(int sig) {
        if (!reaped_) kill(pid_, sig);
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    bool reaped_;  // also when fork failed: then there is nothing to signal
    std::optional<int> status_;
};
