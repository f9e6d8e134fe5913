// The window player in a real X server (Xvfb): what the window shows, and how
// the player ends on signals and without a display.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/lit_box.h"
#include "xwindow.h"

namespace {
using namespace std::chrono_literals;

constexpr auto PATIENCE = 30s;  // bound on every wait for the server or a player

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How a program is started: its arguments, the X display, where its output
// goes (an empty err_path closes descriptors 0, 1 and 2 instead) and
// variables to set (an empty value removes the variable).
struct Launch {
    std::vector<std::string> argv;
    std::string display;
    std::string out_path = "/dev/null";
    std::string err_path = "/dev/null";
    std::vector<std::pair<std::string, std::string>> env = {};
};

pid_t start(const Launch& l) {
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
        const int out = open(l.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(l.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
    }
    std::vector<char*> args;
    for (const auto& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// A started program, killed and reaped at the end of its scope if it is
// still running then.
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
        while (!poll() && !reaped_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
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

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

std::uint32_t be32(const std::string& d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
           static_cast<unsigned char>(d[at + 3]);
}

int shift_of(std::uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// An X window dump: a header of big-endian 32-bit fields, the window name,
// the colour map, then rows of TrueColor pixels of 24 or 32 bits.
std::optional<Image> parse_xwd(const std::string& d) {
    if (d.size() < 100) return std::nullopt;
    const std::uint32_t header_size = be32(d, 0);
    const std::uint32_t format = be32(d, 8);
    const std::uint32_t width = be32(d, 16);
    const std::uint32_t height = be32(d, 20);
    const std::uint32_t byte_order = be32(d, 28);
    const std::uint32_t bits_per_pixel = be32(d, 44);
    const std::uint32_t bytes_per_line = be32(d, 48);
    const std::uint32_t masks[3] = {be32(d, 56), be32(d, 60), be32(d, 64)};
    const std::uint32_t colours = be32(d, 76);
    const std::size_t start = header_size + static_cast<std::size_t>(colours) * 12;
    const std::uint32_t bytes = bits_per_pixel / 8;
    if (format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32) || width > 10000 || height > 10000 ||
        bytes_per_line < width * bytes || d.size() < start + static_cast<std::size_t>(bytes_per_line) * height)
        return std::nullopt;
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = start + static_cast<std::size_t>(y) * bytes_per_line + x * bytes;
            std::uint32_t v = 0;
            for (std::uint32_t i = 0; i < bytes; ++i) {
                const std::uint32_t byte = static_cast<unsigned char>(d[at + i]);
                v |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
            }
            int c[3];
            for (int i = 0; i < 3; ++i) c[i] = static_cast<int>((v & masks[i]) >> shift_of(masks[i]));
            img.pixels.push_back({c[0], c[1], c[2]});
        }
    }
    return img;
}

std::optional<Image> screenshot(const std::string& display) {
    const std::string path = "window_test_root.xwd";
    Child xwd({XWD_PROGRAM, "-root", "-silent", "-out", path}, display, "/dev/null", "/dev/null");
    if (xwd.wait() != 0) return std::nullopt;
    return parse_xwd(read_file(path));
}

void write_ppm(const Image& img, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img.width << " " << img.height << "\n255\n";
    for (const Rgb& c : img.pixels) out << static_cast<char>(c.r) << static_cast<char>(c.g) << static_cast<char>(c.b);
}

// The box of every pixel that is not black.
Box lit_box(const Image& img) {
    return ::lit_box(img.width, img.height, [&](int x, int y) { return !(img.at(x, y) == Rgb{0, 0, 0}); });
}

// Polls until the screen shows what ready accepts (by default: anything)
// and holds still for two shots. Returns the last shot, ready or not.
std::optional<Image> wait_for_picture(
    const std::string& display, Child& program,
    const std::function<bool(const Image&)>& ready = [](const Image& img) { return !lit_box(img).empty(); }) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    std::optional<Image> last;
    while (std::chrono::steady_clock::now() < deadline && !program.poll()) {
        std::optional<Image> shot = screenshot(display);
        const bool done = shot && ready(*shot) && last && *shot == *last;
        last = std::move(shot);
        if (done) break;
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

// The test card fills the screen with four quadrants of DAC colours; the
// 8-bit values are 6-bit v shown as (v << 2) | (v >> 4): 63 -> 255,
// 32 -> 130, 16 -> 65, 0 -> 0.
constexpr Rgb QUADRANTS[2][2] = {{{255, 130, 0}, {0, 255, 65}}, {{65, 130, 255}, {255, 255, 255}}};

// Each quadrant is one colour up to a few pixels from the middle lines, so
// the 200 rows and 320 columns stretch evenly over the box.
void expect_card_in(const Image& shot, const Box& box, const Rgb (&quadrants)[2][2] = QUADRANTS) {
    for (double fy : {0.005, 0.25, 0.49, 0.51, 0.75, 0.995}) {
        for (double fx : {0.005, 0.25, 0.49, 0.51, 0.75, 0.995}) {
            const int x = box.left + static_cast<int>(fx * box.width());
            const int y = box.top + static_cast<int>(fy * box.height());
            EXPECT_EQ(shot.at(x, y), quadrants[fy > 0.5][fx > 0.5]) << "at " << x << ", " << y;
        }
    }
}

// The two ways the player draws: enlarging on the CPU into the window's
// pixels (what it picks without a GPU, as under Xvfb), and an OpenGL
// renderer (what it picks with a GPU; here Mesa's software one, asked for
// by name).
struct DrawingPath {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
};
const std::vector<DrawingPath> DRAWING_PATHS = {{"CPU", {}}, {"OpenGL", {{"SDL_RENDER_DRIVER", "opengl"}}}};

// The signals that stop the player and the statuses it ends with.
struct StopSignal {
    int signal;
    int status;
};
constexpr StopSignal STOP_SIGNALS[] = {{SIGTERM, 143}, {SIGINT, 130}};

// An Xvfb server on a display number of its own choosing.
class XServer {
public:
    explicit XServer(const char* screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(XVFB_PROGRAM, XVFB_PROGRAM, "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-br", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, static_cast<int>(PATIENCE / 1ms)) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(SIGTERM); }

    const std::string& display() const { return display_; }

    void signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }

    // Ends the server with sig (resuming it first) and reaps it.
    void stop(int sig) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        kill(pid_, SIGCONT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new XServer;
        display_ = server_->display();
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override { ASSERT_FALSE(display_.empty()) << "Xvfb did not start"; }

    static inline XServer* server_ = nullptr;
    static inline std::string display_;
};

TEST_F(WindowTest, ShowsTheCardIn4To3AtItsFirstSizeAndEndsOnSignals) {
    for (const DrawingPath& path : DRAWING_PATHS)
        for (const StopSignal& c : STOP_SIGNALS) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(c.signal));
            Child card(Launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err", path.env});
            const std::optional<Image> shot = wait_for_picture(display_, card);
            ASSERT_TRUE(shot && !lit_box(*shot).empty()) << "the card never appeared; " << read_file("testcard.err");
            write_ppm(*shot, "window_test_card.ppm");

            // 1280x1024 desktop: 3 x 320x240 is the largest multiple within 90%.
            const Box box = lit_box(*shot);
            EXPECT_EQ(box.width(), 960);
            EXPECT_EQ(box.height(), 720);
            expect_card_in(*shot, box);

            card.signal(c.signal);
            EXPECT_EQ(card.wait(), c.status);
            EXPECT_EQ(read_file("testcard.out"), "");
        }
}

TEST_F(WindowTest, ResizedWindowShowsTheLargestCentred4To3Box) {
    for (const DrawingPath& path : DRAWING_PATHS) {
        SCOPED_TRACE(path.name);
        Child card(Launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err", path.env});
        const std::optional<Image> first = wait_for_picture(display_, card);
        ASSERT_TRUE(first && !lit_box(*first).empty()) << read_file("testcard.err");

        struct Case {
            int width, height;
            int x, y, w, h;  // the picture's box, relative to the window
        };
        // 1000x500: 500 * 4 / 3 = 666 wide, (1000 - 666) / 2 = 167 from the left.
        // 800x900: 800 * 3 / 4 = 600 high, (900 - 600) / 2 = 150 from the top.
        for (const Case& c : {Case{1000, 500, 167, 0, 666, 500}, Case{800, 900, 0, 150, 800, 600}}) {
            SCOPED_TRACE(c.width);
            int wx = 0, wy = 0;
            ASSERT_TRUE(resize_window(display_, "Paper Moons", c.width, c.height, wx, wy));
            const Box expected = Box::sized(wx + c.x, wy + c.y, c.w, c.h);
            const std::optional<Image> shot =
                wait_for_picture(display_, card, [&](const Image& img) { return lit_box(img) == expected; });
            ASSERT_TRUE(shot);
            EXPECT_EQ(lit_box(*shot), expected);
            expect_card_in(*shot, expected);
        }
        card.signal(SIGTERM);
        EXPECT_EQ(card.wait(), 143);
    }
}

TEST_F(WindowTest, APictureThatChangesInPartIsShownWhole) {
    // Only the lower half of the picture changes, so the CPU path redraws
    // and sends only those rows; the window must show the old upper half and
    // the new lower half.
    constexpr Rgb CHANGED[2][2] = {{QUADRANTS[0][0], QUADRANTS[0][1]}, {QUADRANTS[1][0], {255, 0, 255}}};
    for (const DrawingPath& path : DRAWING_PATHS) {
        SCOPED_TRACE(path.name);
        Launch launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err", path.env};
        launch.env.emplace_back("TESTCARD_CHANGES", "1");
        Child card(launch);
        const std::optional<Image> first = wait_for_picture(display_, card);
        ASSERT_TRUE(first && !lit_box(*first).empty()) << read_file("testcard.err");
        // Bars above and below, before the change two seconds in:
        // 900 - 960 * 3 / 4 = 180 rows of bars, half of them on top.
        int wx = 0, wy = 0;
        ASSERT_TRUE(resize_window(display_, "Paper Moons", 960, 900, wx, wy));
        const Box expected = Box::sized(wx, wy + 90, 960, 720);
        const std::optional<Image> shot = wait_for_picture(display_, card, [&](const Image& img) {
            return lit_box(img) == expected &&
                   img.at(expected.left + expected.width() * 3 / 4, expected.top + expected.height() * 3 / 4) ==
                       CHANGED[1][1];
        });
        ASSERT_TRUE(shot);
        EXPECT_EQ(lit_box(*shot), expected);
        expect_card_in(*shot, expected, CHANGED);
        card.signal(SIGTERM);
        EXPECT_EQ(card.wait(), 143);
    }
}

TEST_F(WindowTest, PlayerEndsWithTheShowOrOnSigint) {
    Child player({PLAYER_PROGRAM, "ignored", "--arguments"}, display_, "player.out", "player.err");
    // Either the show completes (exit 0), or it is interrupted once its
    // first lit frame is on screen. Every show ends on a fade to black, so a
    // lit frame leaves time for the signal to arrive before the end.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    std::optional<int> status;
    bool interrupted = false;
    while (!interrupted && std::chrono::steady_clock::now() < deadline) {
        status = player.poll();
        if (status) break;
        const std::optional<Image> shot = screenshot(display_);
        if (shot && !lit_box(*shot).empty()) {
            player.signal(SIGINT);
            interrupted = true;
        }
    }
    if (!status) status = player.wait();
    EXPECT_EQ(status, interrupted ? 130 : 0) << read_file("player.err");
    EXPECT_EQ(read_file("player.out"), "");
}

TEST_F(WindowTest, WithoutADisplayThePlayerSaysSoOnOneLine) {
    // A display number that no server holds.
    char socket[64];
    char display[16];
    struct stat st;
    for (int n = 4000;; ++n) {
        std::snprintf(socket, sizeof socket, "/tmp/.X11-unix/X%d", n);
        std::snprintf(display, sizeof display, ":%d", n);
        if (stat(socket, &st) != 0) break;
    }
    // A Wayland name left over from a session that is gone: its library must
    // not add a line of its own, with or without a runtime folder.
    char runtime[] = "/tmp/window_test_runtime_XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const std::vector<std::vector<std::pair<std::string, std::string>>> environments = {
        {},
        {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", ""}},
        {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime}},
        {{"WAYLAND_DISPLAY", std::string(runtime) + "/wayland-1"}, {"XDG_RUNTIME_DIR", ""}},
    };
    for (const auto& env : environments) {
        SCOPED_TRACE(env.empty() ? "no Wayland"
                                 : env[0].second + (env[1].second.empty() ? "" : " in " + env[1].second));
        Child player(Launch{{PLAYER_PROGRAM}, display, "nodisplay.out", "nodisplay.err", env});
        EXPECT_EQ(player.wait(), 1);
        const std::string err = read_file("nodisplay.err");
        EXPECT_EQ(err.rfind("papermoons: cannot open a window (", 0), 0u) << err;
        EXPECT_NE(err.find("papermoons-capture"), std::string::npos) << err;
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(read_file("nodisplay.out"), "");
    }
    rmdir(runtime);
}

// Returns once the program shows a lit picture on display; false if it
// ended or never did.
bool wait_for_lit_frame(const std::string& display, Child& program) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline && !program.poll()) {
        const std::optional<Image> shot = screenshot(display);
        if (shot && !lit_box(*shot).empty()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(WindowTest, ClosedStandardDescriptorsGetDevNull) {
    // Closed, the X connection would become standard error, and the first
    // message a library writes there would corrupt it.
    Child player(Launch{{PLAYER_PROGRAM}, display_, "", ""});
    ASSERT_TRUE(wait_for_lit_frame(display_, player));
    for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(player.pid()) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
    player.signal(SIGTERM);
    EXPECT_EQ(player.wait(), 143);
}

TEST(PlayerDisplayLoss, EndsWithOneLineAndStatus1) {
    enum class Loss { server_killed, connection_killed, window_destroyed };
    for (const DrawingPath& path : DRAWING_PATHS)
        for (Loss loss : {Loss::server_killed, Loss::connection_killed, Loss::window_destroyed}) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(static_cast<int>(loss)));
            XServer server;
            ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
            Child player(Launch{{PLAYER_PROGRAM}, server.display(), "lost.out", "lost.err", path.env});
            ASSERT_TRUE(wait_for_lit_frame(server.display(), player)) << read_file("lost.err");
            if (loss == Loss::server_killed)
                server.stop(SIGKILL);
            else
                ASSERT_TRUE(strike_window(server.display(), "Paper Moons",
                                          loss == Loss::connection_killed ? Blow::kill_client : Blow::destroy_window));
            // Not SIGABRT from exiting under the running show thread.
            EXPECT_EQ(player.wait(), 1);
            EXPECT_EQ(read_file("lost.err"), "papermoons: lost the display\n");
            EXPECT_EQ(read_file("lost.out"), "");
        }
}

TEST(PlayerDisplayLoss, SignalsEndThePlayerWhileTheServerIsFrozen) {
    for (const DrawingPath& path : DRAWING_PATHS)
        for (const StopSignal& c : STOP_SIGNALS) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(c.signal));
            XServer server;
            ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
            Child player(Launch{{PLAYER_PROGRAM}, server.display(), "frozen.out", "frozen.err", path.env});
            ASSERT_TRUE(wait_for_lit_frame(server.display(), player)) << read_file("frozen.err");
            server.signal(SIGSTOP);
            // Long enough for the player to be waiting on the server.
            std::this_thread::sleep_for(300ms);
            player.signal(c.signal);
            // Ended while the server is still stopped.
            const std::optional<int> status = player.wait(10s);
            server.signal(SIGCONT);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(read_file("frozen.err"), "");
        }
}
}  // namespace
