// Running papermoons-capture and reading what it leaves.
#include "tests/capture_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/virtual/virtual.h"

// Runs a program as a child under chosen streams, environment and limits, and turns its output and
// leftover files into values that tests can compare. `run` does the work: it builds descriptors,
// environment and arguments, forks, drains both streams in one poll loop, then reaps the child;
// `capture` and `probe` fill a `Launch` and call it. `timeline_hashes` plays the show in this
// process and hashes frames with the same `fnv1a` that `run` applies to standard output, so the
// two lists compare directly. `TempDir` holds a test's files, and `read_png` decodes pictures
// found there.
extern char** environ;

// 64-bit FNV-1a: the exclusive or comes before the multiplication, which wraps modulo 2^64. Zero
// bytes give the starting value.
std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The show is stopped from inside its own callback by throwing `Enough`, caught below. With a
// limit of SIZE_MAX the show runs to its own end and all its frames are returned.
std::vector<std::uint64_t> timeline_hashes(std::size_t limit) {
    struct Enough {};
    // The sink refers to this frame's locals: it is taken down however the
    // run ends, so that no later test calls into it.
    struct SinkRemoved {
        SinkRemoved() = default;
        SinkRemoved(const SinkRemoved&) = delete;
        SinkRemoved& operator=(const SinkRemoved&) = delete;
        ~SinkRemoved() { virtual_set_frame_sink(nullptr); }
    };
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint8_t> rgb(FRAME_BYTES);
    // Declared after `hashes` and `rgb`, so it is destroyed before them and the sink is gone while
    // they still exist.
    const SinkRemoved removed;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                               const DacColours&dac) {
        // Each call covers a run of `count` equal frames, and runs must follow one another without
        // gaps, numbered from 1. After runs of 3 and 2 frames the next `first` must be 6.
        EXPECT_EQ(first, static_cast<std::int64_t>(hashes.size()) + 1);
        for (int i = 0; i < 64000; ++i)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(c)] =
                    dac_to_8bit(dac[pixels.pixels[i]][c]);
        const std::uint64_t h = fnv1a(rgb.data(), rgb.size());
        // One hash stands for the whole run, repeated per frame and cut off at the limit in the
        // middle of a run if need be.
        for (std::int64_t k = 0; k < count && hashes.size() < limit; ++k) hashes.push_back(h);
        if (hashes.size() >= limit) throw Enough{};
    });
    try {
        run_virtual_show();
    } catch (const Enough&) {
    }
    return hashes;
}

// A fresh directory, removed with everything in it.
TempDir::TempDir() {
    std::string name = (fs::temp_directory_path() / "pm-capture-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and `path` is taken from it afterwards.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A capture may be running meanwhile, so files come and go during the
// listing: names are made without looking at the file system again, and a
// listing cut short by a folder that vanished is taken again.
std::vector<std::string> TempDir::entries() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<std::string> names;
        std::error_code ec;
        fs::recursive_directory_iterator it(path, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            names.push_back(it->path().lexically_relative(path).string());
        // A partial list is dropped and the walk starts again with an empty one; after 100 failed
        // walks the function throws.
        if (ec) continue;
        std::sort(names.begin(), names.end());
        return names;
    }
    throw std::runtime_error("cannot list " + path.string());
}

namespace {

// Returns the master end, which the caller must close. The slave can be opened by name only after
// grantpt and unlockpt. ptsname reuses a static buffer, so its result is copied before a second
// terminal is made.
int open_terminal(std::string& slave_name) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    slave_name = ptsname(master);
    return master;
}

}  // namespace

Outcome run(const Launch& launch) {
    Outcome result;
    // -1 marks an end that was never made; the parent's tests after the fork rely on it.
    // Close-on-exec keeps the child's program from inheriting spare ends: a read end left open
    // there would hide that the parent had closed its own.
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    std::string out_tty, err_tty;
    int out_read = -1, err_read = -1;
    if (launch.out == Stream::terminal)
        out_read = open_terminal(out_tty);
    else if (launch.out == Stream::pipe || launch.out == Stream::closed_pipe)
        pipe2(out_pipe, O_CLOEXEC);
    if (launch.err == Stream::terminal) {
        err_read = open_terminal(err_tty);
        // Set before the fork, so the child sees this width from its first query.
        if (launch.columns != 0) {
            const winsize size{24, launch.columns, 0, 0};
            ioctl(err_read, TIOCSWINSZ, &size);
        }
    } else
        pipe2(err_pipe, O_CLOEXEC);

    std::vector<std::string> env_strings;
    // The comparison includes the equals sign, so a variable whose name merely begins with PATH is
    // kept.
    for (char** e = environ; *e != nullptr; ++e)
        if (!launch.path_variable || std::strncmp(*e, "PATH=", 5) != 0) env_strings.emplace_back(*e);
    if (launch.path_variable) env_strings.push_back("PATH=" + *launch.path_variable);
    std::vector<char*> envp, argv;
    // Pointers are taken once the strings are complete, since a growing vector would move them.
    // execvpe looks up the program in this process's PATH, so `path_variable` affects what the
    // child itself starts, not how the child is found.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = launch.args;
    arg_strings.insert(arg_strings.begin(), launch.program);
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves without running the test process's exit handlers or flushing its copied
        // buffers. Status 120 means the directory could not be entered, 127 that the program could
        // not be started.
        if (chdir(launch.dir.c_str()) != 0) _exit(120);
        // Limits are set in the child, so the tests are unaffected, and they pass on to whatever
        // the child starts, such as ffmpeg.
        if (launch.file_limit != RLIM_INFINITY) {
            const rlimit limit{launch.file_limit, launch.file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (launch.memory_limit != RLIM_INFINITY) {
            const rlimit limit{launch.memory_limit, launch.memory_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Ignored signals and the signal mask survive exec, so both are reset; otherwise the way
        // the tests were started could change how the child reacts to SIGINT or SIGPIPE.
        for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();  // no controlling terminal unless we open one below
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        auto attach = [&](Stream s, int* p, const std::string& tty, int fd) {
            if (s == Stream::terminal)
                dup2(open(tty.c_str(), O_RDWR), fd);
            else if (s == Stream::dev_full)
                dup2(open("/dev/full", O_WRONLY), fd);
            else
                dup2(p[1], fd);
        };
        attach(launch.out, out_pipe, out_tty, 1);
        attach(launch.err, err_pipe, err_tty, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or reads would never report end of file and the loop
    // below would not finish.
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    if (out_pipe[0] >= 0) out_read = out_pipe[0];
    if (err_pipe[0] >= 0) err_read = err_pipe[0];
    if (launch.out == Stream::closed_pipe) {
        close(out_read);
        out_read = -1;
    }

    std::vector<std::uint8_t> frame;
    frame.reserve(FRAME_BYTES);
    bool callback_done = !launch.while_running;
    std::vector<char> buffer(1 << 16);
    const auto started = std::chrono::steady_clock::now();
    // Ends when both streams are closed, not when the child exits: a process it started that still
    // holds standard error keeps the loop going.
    while (out_read >= 0 || err_read >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        const bool reading = !launch.read_output || launch.read_output();
        if (out_read >= 0 && reading) fds[n++] = {out_read, POLLIN, 0};
        if (err_read >= 0) fds[n++] = {err_read, POLLIN, 0};
        // The timeout bounds the wait, so the callbacks and the time limit are checked even when
        // the child is silent.
        poll(fds, n, 10);
        if (!callback_done) {
            callback_done = launch.while_running(pid, out_read);
            bool closed = false;
            for (auto [wanted, fd] : {std::pair{launch.close_output_then, &out_read}, std::pair{launch.close_error_then, &err_read}})
                if (callback_done && wanted && *fd >= 0) {
                    close(*fd);
                    *fd = -1;
                    closed = true;
                }
            // `fds` still lists the descriptor just closed, so the set is built anew before
            // anything is read.
            if (closed) continue;
        }
        if (launch.kill_after > 0 && !result.killed &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(launch.kill_after)) {
            kill(pid, SIGKILL);
            result.killed = true;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Hang-ups and errors count too: the read that follows is what reports the end of the
            // stream.
            if (fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            if (got <= 0) {  // end of file, or EIO once a terminal's last user has gone
                close(fds[i].fd);
                (fds[i].fd == out_read ? out_read : err_read) = -1;
                continue;
            }
            if (fds[i].fd == err_read) {
                result.err.append(buffer.data(), static_cast<std::size_t>(got));
                continue;
            }
            // Every byte is counted, while the text stops growing once it has reached 1 MiB. The
            // last piece is added whole, so it can run over by less than one buffer.
            result.out_bytes += static_cast<std::size_t>(got);
            if (result.out_text.size() < (1u << 20)) result.out_text.append(buffer.data(), static_cast<std::size_t>(got));
            // Reads do not line up with frames, so bytes gather in `frame` until it holds 192000.
            // With full reads of 65536, the third supplies the missing 60928 and its other 4608
            // begin the next frame. An incomplete last frame is counted in `out_bytes` but gets no
            // hash.
            for (ssize_t k = 0; k < got;) {
                const std::size_t take =
                    std::min(FRAME_BYTES - frame.size(), static_cast<std::size_t>(got - k));
                frame.insert(frame.end(), buffer.begin() + k, buffer.begin() + k + static_cast<ssize_t>(take));
                k += static_cast<ssize_t>(take);
                if (frame.size() == FRAME_BYTES) {
                    result.frames.push_back(fnv1a(frame.data(), frame.size()));
                    if (result.kept.size() < launch.keep_frames) result.kept.push_back(frame);
                    frame.clear();
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.signaled = WIFSIGNALED(status);
    // Death by SIGKILL gives 137. A program that catches SIGINT and exits with 130 has the same
    // code as one killed by it, so `signaled` tells them apart.
    result.code = result.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

Outcome capture(const std::vector<std::string>& args, const std::string& dir, std::size_t keep_frames) {
    Launch l;
    l.args = args;
    l.dir = dir;
    l.keep_frames = keep_frames;
    return run(l);
}

// Counts newlines, so an unfinished last line is not included: "a\nb" gives 1.
std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

namespace {

std::uint32_t big_endian(const char* p) {
    // Through unsigned char, so that bytes of 0x80 and above are not sign-extended. The caller
    // makes sure four bytes are there.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) << 24 | static_cast<std::uint32_t>(u[1]) << 16 |
           static_cast<std::uint32_t>(u[2]) << 8 | u[3];
}

// The header's colour type and bit depth and the PLTE chunk's entries, read
// from the chunks themselves.
void read_chunks(const fs::path& file, Image& image) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Starts after the 8-byte signature. A chunk is length, type, data and checksum, 12 bytes
    // besides the data: IHDR at 8 with 13 data bytes puts the next chunk at 33. A length running
    // past the end stops the loop.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = big_endian(bytes.data() + at);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR" && length >= 13 && at + 8 + 13 <= bytes.size()) {
            image.bit_depth = static_cast<unsigned char>(bytes[at + 8 + 8]);
            image.colour_type = static_cast<unsigned char>(bytes[at + 8 + 9]);
        }
        // Three bytes per entry, so a length of 30 means 10 colours.
        if (type == "PLTE") image.palette_entries = static_cast<int>(length / 3);
        at += 12 + static_cast<std::size_t>(length);
    }
}

}  // namespace

std::optional<Image> read_png(const fs::path& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. Since libpng then converts everything to RGB, the
    // palette and bit depth have to come from `read_chunks`.
    image.format = PNG_FORMAT_RGB;
    Image result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) return std::nullopt;
    read_chunks(file, result);
    return result;
}

// The exit status is not looked at: if ffprobe prints nothing the map is empty, and a caller's
// lookup with [] yields an empty string.
std::map<std::string, std::string> probe(const fs::path& file) {
    Launch l;
    l.program = "ffprobe";
    l.args = {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
              "stream=codec_name,width,height,pix_fmt,chroma_location,nb_read_frames", "-of", "default=noprint_wrappers=1",
              file.string()};
    const Outcome o = run(l);
    std::map<std::string, std::string> fields;
    std::size_t from = 0;
    while (from < o.out_text.size()) {
        std::size_t end = o.out_text.find('\n', from);
        if (end == std::string::npos) end = o.out_text.size();
        const std::string line = o.out_text.substr(from, end - from);
        // Splits at the first equals sign, so "width=320" becomes "width" and "320"; lines without
        // one are passed over.
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        from = end + 1;
    }
    return fields;
}
