// papermoons-capture when it is stopped, killed, stalled or pointed at
// files it must not harm: real child processes, pipes and terminals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture_support.h"

namespace {

std::string name_of(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// A file under /proc/<pid>, or what could be read of it: the process may end
// while it is read, and then the kernel answers ESRCH.
std::string proc_file(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// The running children of pid.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string line = proc_file(std::stoi(name), "stat");
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) found.push_back(std::stoi(name));
    }
    return found;
}

// Makes this process the reaper of orphans below it, so that an ffmpeg the
// capture left running becomes our child.
void adopt_orphans() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// True if no orphan was left: no child of ours remains, running or ended.
// Any that does is killed.
bool no_orphans() {
    bool none = true;
    int status;
    while (waitpid(-1, &status, WNOHANG) != -1) {
        none = false;
        for (pid_t child : children_of(getpid())) kill(child, SIGKILL);
        waitpid(-1, &status, 0);
    }
    return none;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files named by a numbered pattern: prefix, number with digits digits, ".png".
std::vector<std::string> numbered(const std::string& prefix, int first, int last) {
    std::vector<std::string> names;
    char buffer[64];
    for (int n = first; n <= last; ++n) {
        std::snprintf(buffer, sizeof buffer, "%03d", n);
        names.push_back(prefix + buffer + ".png");
    }
    return names;
}

// True once the capture in dir has its output under way: frames of a series
// in the hidden folder, or a video file that ffmpeg has begun to write.
bool output_under_way(const TempDir& dir, bool series) {
    // The capture runs meanwhile: a file or folder that vanishes under the
    // listing ends it early, to be looked at again on the next poll.
    std::size_t frames = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (!series && !ec && size > 0) return true;
        frames += it->path().extension() == ".png" && it->path().parent_path().filename().string().starts_with(".");
    }
    return frames >= 2;
}

// Runs the capture in dir and sends it signal once its output is under way;
// sent says whether it was.
Outcome signal_once_under_way(const TempDir& dir, const std::vector<std::string>& args, int signal,
                              bool& sent, rlim_t file_limit = RLIM_INFINITY) {
    Launch l;
    l.args = args;
    l.dir = dir.path.string();
    l.file_limit = file_limit;
    l.kill_after = 60;
    sent = false;
    const bool series = args.back().ends_with(".png");
    l.while_running = [&](pid_t pid, int) {
        if (signal == 0 || !output_under_way(dir, series)) return false;
        kill(pid, signal);
        return sent = true;
    };
    return run(l);
}

const int STOP_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

TEST(CaptureStops, EveryStopSignalEndsTheRunAndRemovesTheOutput) {
    adopt_orphans();
    for (const std::string output : {"f/%05d.png", "f/show.mkv"}) {
        for (int signal : STOP_SIGNALS) {
            SCOPED_TRACE(output + " " + name_of(signal));
            TempDir dir;
            fs::create_directory(dir.path / "f");
            bool sent = false;
            const Outcome o = signal_once_under_way(dir, {output}, signal, sent);
            ASSERT_TRUE(sent) << "the capture ended before its output was under way: " << o.err;
            EXPECT_FALSE(o.signaled);
            EXPECT_EQ(o.code, 128 + signal);
            EXPECT_EQ(o.err, "papermoons-capture: stopped by " + name_of(signal) + ", output removed\n");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
            EXPECT_TRUE(no_orphans()) << "ffmpeg was not stopped and reaped";
        }
    }
}

TEST(CaptureStops, ATerminalThatHangsUpEndsTheRunAndRemovesTheOutput) {
    adopt_orphans();
    // The progress bar on a terminal that then goes away, as with a closed
    // window or a dropped ssh session: the kernel sends SIGHUP.
    for (const std::string output : {"f/%05d.png", "f/show.mkv"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        fs::create_directory(dir.path / "f");
        Launch l;
        l.args = {output};
        l.dir = dir.path.string();
        l.err = Stream::terminal;
        l.kill_after = 60;
        l.while_running = [&](pid_t, int) { return output_under_way(dir, output.ends_with(".png")); };
        l.close_error_then = true;
        const Outcome o = run(l);
        EXPECT_FALSE(o.signaled);
        EXPECT_EQ(o.code, 128 + SIGHUP);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
        EXPECT_TRUE(no_orphans()) << "ffmpeg was not stopped and reaped";
    }
}

TEST(CaptureStops, KilledOutrightLeavesOnlyHiddenFilesAndTakesFfmpegAlong) {
    // ffmpeg, orphaned, becomes our child, so how it ends can be seen.
    adopt_orphans();
    for (const std::string output : {"f/%05d.png", "f/show.mkv"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        fs::create_directory(dir.path / "f");
        bool sent = false;
        const Outcome o = signal_once_under_way(dir, {output}, SIGKILL, sent);
        ASSERT_TRUE(sent);
        EXPECT_EQ(o.code, 128 + SIGKILL);
        // Every ffmpeg (FFV1 is encoded by several) was killed too.
        int status = 0, orphans = 0;
        for (pid_t orphan; (orphan = waitpid(-1, &status, 0)) > 0; ++orphans)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "ffmpeg went on to finish its file, status " << status;
        if (output.ends_with(".mkv"))
            EXPECT_GT(orphans, 0) << "ffmpeg was not left running";
        else
            EXPECT_EQ(orphans, 0);
        for (const std::string& entry : dir.entries()) {
            if (entry == "f") continue;
            EXPECT_EQ(entry.rfind("f/.", 0), 0u) << entry << " is in plain sight";
        }
    }
}

// Sends signal once the child has filled its standard output and stalls there.
std::function<bool(pid_t, int)> once_stalled(int signal) {
    auto previous = std::make_shared<int>(-1);
    auto still = std::make_shared<int>(0);
    return [=](pid_t pid, int out_read) {
        int queued = 0;
        ioctl(out_read, FIONREAD, &queued);
        *still = queued == *previous && queued >= 65536 ? *still + 1 : 0;
        *previous = queued;
        if (*still < 20) return false;
        kill(pid, signal);
        return true;
    };
}

TEST(CaptureStops, StopWinsOverAStalledReader) {
    struct Case {
        int signal;
        bool reader_leaves;  // closes the pipe right after the signal, as a reader stopped by Ctrl+C does
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.signal) + (c.reader_leaves ? ", then the reader leaves" : ""));
        Launch l;
        l.args = {"-"};
        l.kill_after = 30;
        pid_t child = -1;
        // Nothing is read until the child has ended.
        l.read_output = [&] {
            siginfo_t info{};
            return child > 0 && waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == child;
        };
        const auto stall = once_stalled(c.signal);
        l.while_running = [&](pid_t pid, int out_read) {
            child = pid;
            return stall(pid, out_read);
        };
        l.close_output_then = c.reader_leaves;
        const Outcome o = run(l);
        EXPECT_FALSE(o.killed) << "the stop was lost: still running";
        EXPECT_FALSE(o.signaled);
        EXPECT_EQ(o.code, 128 + c.signal);
        EXPECT_EQ(o.err, "papermoons-capture: stopped by " + name_of(c.signal) + "\n");
    }
}

TEST(CaptureStops, StopWinsOverAStalledFfmpeg) {
    adopt_orphans();
    // One ffmpeg, and FFV1 in parts with an ffmpeg for each.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--encoders", "1", "show.mkv"},
                                                 std::vector<std::string>{"--encoders", "3", "show.mkv"}}) {
        SCOPED_TRACE(args[1]);
        TempDir dir;
        Launch l;
        l.args = args;
        l.dir = dir.path.string();
        l.kill_after = 30;
        bool stalled = false;
        std::string last_status;
        int unchanged = 0;
        l.while_running = [&](pid_t pid, int) {
            if (!stalled) {
                if (!output_under_way(dir, false)) return false;
                const std::vector<pid_t> found = children_of(pid);
                if (found.size() != static_cast<std::size_t>(std::stoi(args[1]))) return false;
                for (pid_t ffmpeg : found) kill(ffmpeg, SIGSTOP);
                stalled = true;
                return false;
            }
            // Once the capture's own CPU time stops moving, it is blocked writing.
            std::istringstream in(proc_file(pid, "stat"));
            std::string fields[15];
            for (std::string& f : fields) in >> f;
            const std::string status = fields[13] + " " + fields[14];
            unchanged = status == last_status ? unchanged + 1 : 0;
            last_status = status;
            if (unchanged < 20) return false;
            kill(pid, SIGINT);
            return true;
        };
        const Outcome o = run(l);
        EXPECT_FALSE(o.killed) << "the stop was lost: still running";
        EXPECT_EQ(o.code, 130);
        EXPECT_EQ(o.err, "papermoons-capture: stopped by SIGINT, output removed\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        EXPECT_TRUE(no_orphans()) << "ffmpeg was not stopped and reaped";
    }
}

TEST(CaptureStops, AStopWhileThePartsAreJoinedRemovesThemAndTheOutput) {
    adopt_orphans();
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(name_of(signal));
        TempDir dir;
        Launch l;
        l.args = {"--encoders", "2", "-t", "20", "--no-aspect", "--scale", "2", "show.mkv"};
        l.dir = dir.path.string();
        l.kill_after = 60;
        bool sent = false;
        l.while_running = [&](pid_t pid, int) {
            for (pid_t child : children_of(pid)) {
                const std::string command = proc_file(child, "cmdline");
                if (command.find(std::string("concat") + '\0') == std::string::npos) continue;
                kill(pid, signal);
                return sent = true;
            }
            return false;
        };
        const Outcome o = run(l);
        ASSERT_TRUE(sent) << "the parts were never joined: " << o.err;
        EXPECT_EQ(o.code, 128 + signal);
        EXPECT_EQ(o.err, "papermoons-capture: stopped by " + name_of(signal) + ", output removed\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        EXPECT_TRUE(no_orphans()) << "the joining ffmpeg was not stopped and reaped";
    }
}

// `papermoons-capture - | cat > /dev/null` on a terminal, stopped with
// Ctrl+C typed at the terminal: the wait status of papermoons-capture and
// what it wrote on stderr.
std::pair<int, std::string> ctrl_c_on_pipeline() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    const std::string terminal = ptsname(master);
    int err[2], report[2];
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t leader = fork();
    if (leader == 0) {
        // A session on the terminal, as a shell runs a pipeline in the foreground.
        setsid();
        const int tty = open(terminal.c_str(), O_RDWR);
        std::signal(SIGINT, SIG_IGN);  // the leader outlives the Ctrl+C to report
        int data[2];
        if (tty < 0 || pipe(data) != 0) _exit(120);
        const pid_t writer = fork();
        if (writer == 0) {
            std::signal(SIGINT, SIG_DFL);
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(data[1], 1);
            dup2(err[1], 2);
            close(data[0]);
            close(data[1]);
            execl(PM_CAPTURE_BINARY, PM_CAPTURE_BINARY, "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        const pid_t reader = fork();
        if (reader == 0) {
            std::signal(SIGINT, SIG_DFL);
            dup2(data[0], 0);
            dup2(open("/dev/null", O_WRONLY), 1);
            close(data[0]);
            close(data[1]);
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(data[0]);
        close(data[1]);
        (void)!write(report[1], &writer, sizeof writer);
        int status = 0;
        waitpid(writer, &status, 0);
        waitpid(reader, nullptr, 0);
        (void)!write(report[1], &status, sizeof status);
        _exit(0);
    }
    close(err[1]);
    close(report[1]);
    // Once frames flow (a few MB written), type Ctrl+C.
    pid_t writer = -1;
    (void)!read(report[0], &writer, sizeof writer);
    for (int wait = 0; wait < 3000; ++wait) {
        std::istringstream io(proc_file(writer, "io"));
        std::string key;
        long long value = 0;
        while (io >> key >> value && key != "wchar:") {
        }
        if (key == "wchar:" && value > (4 << 20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)!write(master, "\x03", 1);
    std::string text;
    char buffer[4096];
    pollfd fds[2] = {{err[0], POLLIN, 0}, {master, POLLIN, 0}};
    for (;;) {
        poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) (void)!read(master, buffer, sizeof buffer);  // the echo of ^C
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = -1;
    (void)!read(report[0], &status, sizeof status);
    waitpid(leader, nullptr, 0);
    close(err[0]);
    close(report[0]);
    close(master);
    return {status, text};
}

TEST(CaptureStops, CtrlCOnAPipelineIsReportedAsSigint) {
    // The reader dies of the same Ctrl+C, often while a write is part-way:
    // the run must still end as stopped by SIGINT, every time.
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const auto [status, err] = ctrl_c_on_pipeline();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(err, "papermoons-capture: stopped by SIGINT\n");
    }
}

TEST(CaptureRaw, StandardOutputPipeIsWidened) {
    Launch l;
    l.args = {"-t", "1", "-"};
    int size = -1;
    l.while_running = [&](pid_t, int out_read) {
        int queued = 0;
        ioctl(out_read, FIONREAD, &queued);
        if (queued == 0) return false;  // the first frame is written once the pipe is set up
        size = fcntl(out_read, F_GETPIPE_SZ);
        return true;
    };
    const Outcome o = run(l);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.frames.size(), 70u);
    EXPECT_EQ(size, 1 << 20);
}

TEST(CaptureForce, AnOldSeriesIsReplacedAsAWholeOrNotAtAll) {
    const std::vector<std::string> old_series = numbered("f", 1, 140);
    auto with_old_series = [&](const TempDir& dir) {
        for (const std::string& name : old_series) std::ofstream(dir.path / name) << "old";
        std::ofstream(dir.path / "notes.txt") << "keep";
    };
    std::vector<std::string> old_listing = old_series;
    old_listing.push_back("notes.txt");
    std::sort(old_listing.begin(), old_listing.end());

    // 35 new frames over 140 old ones: exactly the 35 new ones remain.
    {
        TempDir dir;
        with_old_series(dir);
        const Outcome o = capture({"-q", "-y", "-ss", "30", "-t", "0.5", "f%03d.png"}, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        std::vector<std::string> expected = numbered("f", 1, 35);
        expected.push_back("notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
        for (const std::string& name : numbered("f", 1, 35)) EXPECT_TRUE(read_png(dir.path / name)) << name;
        EXPECT_EQ(contents(dir.path / "notes.txt"), "keep");
    }
    // Stopped, or failed, before the new series is whole: the old one is untouched.
    struct Case {
        std::string what;
        int code;
        bool stop;
        rlim_t file_limit;
    } cases[] = {
        {"stopped by SIGTERM", 143, true, RLIM_INFINITY},
        // The first 50 or so frames from 29 s fit in the limit, the fire's later ones do not.
        {"failed write", 1, false, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        with_old_series(dir);
        bool sent = false;
        const Outcome o =
            signal_once_under_way(dir, {"-q", "-y", "-ss", "29", "f%03d.png"}, c.stop ? SIGTERM : 0, sent, c.file_limit);
        EXPECT_EQ(sent, c.stop);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(line_count(o.err), 1u) << o.err;
        EXPECT_EQ(dir.entries(), old_listing);
        for (const std::string& name : old_series) EXPECT_EQ(contents(dir.path / name), "old") << name;
    }
}

TEST(CaptureForce, AFramePlantedWhileTheSeriesIsPutInPlaceIsNotCalledAMissingForce) {
    // 600 old frames go aside, f001 first, before the 35 new ones come in:
    // another process makes f001.png as soon as its name is free.
    const std::vector<std::string> old_series = numbered("f", 1, 600);
    TempDir dir;
    for (const std::string& name : old_series) std::ofstream(dir.path / name) << "old";
    const fs::path planted = dir.path / "f001.png";
    const pid_t planter = fork();
    if (planter == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until)
            if (const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644); fd >= 0) {
                (void)!write(fd, "planted", 7);
                _exit(0);
            }
        _exit(1);
    }
    const Outcome o = capture({"-q", "-y", "-ss", "30", "-t", "0.5", "f%03d.png"}, dir.path.string());
    int status = 0;
    kill(planter, SIGKILL);
    waitpid(planter, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nothing was planted: " << o.err;
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err,
              "papermoons-capture: cannot create 'f001.png': another file appeared under its name while the frames "
              "were put in place\n");
    // The old series is whole again.
    EXPECT_EQ(dir.entries(), old_series);
    for (const std::string& name : old_series) EXPECT_EQ(contents(dir.path / name), "old") << name;
}

TEST(CaptureForce, WithoutItAnyFileThePatternCouldNameIsRefusedBeforeWriting) {
    struct Case {
        std::string pattern;
        std::vector<std::string> existing;
        bool refused;
    } cases[] = {
        {"f%03d.png", {"f003.png"}, true},
        {"f%03d.png", {"f999.png"}, true},   // beyond the range captured
        {"f%03d.png", {"f1000.png"}, true},  // wider than the padding
        {"f%d.png", {"f12.png"}, true},
        {"d/%02d.png", {"d/07.png"}, true},
        // Names the pattern never writes.
        {"f%03d.png", {"f0001.png", "f000.png", "f01.png", "fx01.png", "f001.png.txt", "g001.png", "f001.PNG"}, false},
        {"f%d.png", {"f01.png", "f0.png"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " over " + c.existing[0]);
        TempDir dir;
        fs::create_directory(dir.path / "d");
        for (const std::string& name : c.existing) std::ofstream(dir.path / name) << "old";
        std::vector<std::string> before = dir.entries();
        const Outcome o = capture({"-q", "-t", "0.1", c.pattern}, dir.path.string());
        for (const std::string& name : c.existing) EXPECT_EQ(contents(dir.path / name), "old") << name;
        if (c.refused) {
            EXPECT_EQ(o.code, 2);
            EXPECT_EQ(o.err, "papermoons-capture: '" + c.existing[0] + "' already exists: add --force (or -y) to overwrite it\n");
            EXPECT_EQ(dir.entries(), before);
        } else {
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_EQ(dir.entries().size(), before.size() + 7);
        }
    }
}

struct Mode {
    mode_t permissions;
    uid_t owner;
    gid_t group;
};

Mode mode_of(const fs::path& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

TEST(CaptureForce, KeepsModeAndOwnerAndReplacesOnlyRegularFiles) {
    struct Case {
        std::string output, replaced;
    } cases[] = {{"out.rgb", "out.rgb"}, {"out.mkv", "out.mkv"}, {"f%03d.png", "f002.png"}};
    // Owner and group only where we may give files away.
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        {
            TempDir dir;
            const fs::path file = dir.path / c.replaced;
            std::ofstream(file) << "old";
            ASSERT_EQ(chmod(file.c_str(), 0640), 0);
            if (root) {
                ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
            }
            const Outcome o = capture({"-q", "-y", "-t", "0.1", c.output}, dir.path.string());
            ASSERT_EQ(o.code, 0) << o.err;
            EXPECT_NE(contents(file), "old");
            const Mode m = mode_of(file);
            EXPECT_EQ(m.permissions, 0640u);
            if (root) {
                EXPECT_EQ(m.owner, 1234u);
                EXPECT_EQ(m.group, 5678u);
            }
        }
        // A FIFO or a folder under the output's name is refused, not replaced.
        for (bool fifo : {true, false}) {
            TempDir dir;
            const fs::path file = dir.path / c.replaced;
            ASSERT_EQ(fifo ? mkfifo(file.c_str(), 0600) : mkdir(file.c_str(), 0700), 0);
            const Outcome o = capture({"-q", "-y", "-t", "0.1", c.output}, dir.path.string());
            EXPECT_EQ(o.code, 2);
            EXPECT_EQ(o.err, "papermoons-capture: '" + c.replaced +
                                 (fifo ? "' is not a regular file: --force replaces files only\n" : "' is a directory\n"));
            EXPECT_EQ(dir.entries(), std::vector<std::string>{c.replaced});
            EXPECT_EQ(fifo ? fs::is_fifo(file) : fs::is_directory(file), true);
        }
    }
}

TEST(CaptureFailsEarly, NamesTooLongAreRefusedBeforeTheFirstFrame) {
    // Every write would fail under this file size limit: the name must be
    // refused before any is tried.
    struct Case {
        std::vector<std::string> args;
        std::string named;  // in the message
    } cases[] = {
        {{std::string(300, 'a') + ".rgb"}, std::string(300, 'a') + ".rgb"},
        {{std::string(300, 'a') + ".mkv"}, std::string(300, 'a') + ".mkv"},
        // Frame 1's name fits in 255 bytes, frame 10's does not.
        {{"-t", "0.2", std::string(250, 'b') + "%d.png"}, std::string(250, 'b') + "14.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back().substr(250));
        TempDir dir;
        Launch l;
        l.args = c.args;
        l.dir = dir.path.string();
        l.file_limit = 1;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "papermoons-capture: cannot create '" + c.named + "': File name too long\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

#ifndef PM_SANITIZED  // the sanitizers' allocator ends the process on failure instead of throwing
TEST(CaptureFailsEarly, OutOfMemoryIsSaidInWords) {
    for (const std::string output : {"out.mkv", "f%03d.png"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        Launch l;
        l.args = {"-s", "8192x8192", "-t", "0.1", output};
        l.dir = dir.path.string();
        l.memory_limit = 64 << 20;
        const Outcome o = run(l);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "papermoons-capture: not enough memory for a 8192x8192 frame (192 MiB)\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}
#endif

}  // namespace
