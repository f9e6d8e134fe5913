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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/enlarge.h"
#include "tests/child_process.h"
#include "tests/lit_box.h"
#include "xwindow.h"

namespace {
using namespace std::chrono_literals;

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

using Shooter = std::function<std::optional<Image>(const std::string&)>;

// Polls until the screen shows what ready accepts (by default: anything)
// and holds still for two shots. Returns the last shot, ready or not.
std::optional<Image> wait_for_picture(
    const std::string& display, Child& program,
    const std::function<bool(const Image&)>& ready = [](const Image& img) { return !lit_box(img).empty(); },
    const Shooter& shoot = screenshot) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    std::optional<Image> last;
    while (std::chrono::steady_clock::now() < deadline && !program.poll()) {
        std::optional<Image> shot = shoot(display);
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
            // -noreset: the server would start afresh whenever its last
            // client leaves, refusing connections meanwhile.
            execl(XVFB_PROGRAM, XVFB_PROGRAM, "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-br", "-noreset", static_cast<char*>(nullptr));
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
    Child player({PLAYER_PROGRAM}, display_, "player.out", "player.err");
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

// The screen as the server holds it, each component in as many bits as the
// display gives it (5 or 6 at depth 15 or 16).
std::optional<Image> grab(const std::string& display) {
    ScreenGrab g;
    if (!grab_screen(display, g)) return std::nullopt;
    Image img;
    img.width = g.width;
    img.height = g.height;
    img.pixels.reserve(g.pixels.size());
    for (std::uint32_t v : g.pixels)
        img.pixels.push_back({static_cast<int>((v & g.masks[0]) >> shift_of(g.masks[0])),
                              static_cast<int>((v & g.masks[1]) >> shift_of(g.masks[1])),
                              static_cast<int>((v & g.masks[2]) >> shift_of(g.masks[2]))});
    return img;
}

// Displays of fewer colours: the card's 8-bit components truncated to the
// display's bits (v >> 3 for 5 bits, v >> 2 for 6): 255 -> 31 or 63,
// 130 -> 16 or 32, 65 -> 8.
struct Depth {
    const char* screen;
    Rgb quadrants[2][2];
};
constexpr Depth FEW_COLOURS[] = {
    {"1280x1024x16", {{{31, 32, 0}, {0, 63, 8}}, {{8, 32, 31}, {31, 63, 31}}}},
    {"1280x1024x15", {{{31, 16, 0}, {0, 31, 8}}, {{8, 16, 31}, {31, 31, 31}}}},
};

TEST(PlayerDepths, FifteenAndSixteenBitsShowTheCardInPlaceWithBlackBarsAfterResizes) {
    for (const Depth& depth : FEW_COLOURS)
        for (const DrawingPath& path : DRAWING_PATHS) {
            SCOPED_TRACE(std::string(depth.screen) + " " + path.name);
            XServer server(depth.screen);
            ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
            Child card(Launch{{TESTCARD_PROGRAM}, server.display(), "depth.out", "depth.err", path.env});
            const std::optional<Image> first =
                wait_for_picture(server.display(), card, [](const Image& img) { return !lit_box(img).empty(); }, grab);
            ASSERT_TRUE(first && !lit_box(*first).empty()) << read_file("depth.err");
            expect_card_in(*first, lit_box(*first), depth.quadrants);

            // Bars at the sides, then above and below: everything outside
            // the picture black, the picture where it belongs.
            struct Case {
                int width, height;
                Box box;
            };
            for (const Case& c : {Case{1000, 500, Box::sized(167, 0, 666, 500)}, Case{800, 900, Box::sized(0, 150, 800, 600)},
                                  Case{1000, 500, Box::sized(167, 0, 666, 500)}}) {
                SCOPED_TRACE(c.width);
                int wx = 0, wy = 0;
                ASSERT_TRUE(resize_window(server.display(), "Paper Moons", c.width, c.height, wx, wy));
                const Box expected = Box::sized(wx + c.box.left, wy + c.box.top, c.box.width(), c.box.height());
                const std::optional<Image> shot = wait_for_picture(
                    server.display(), card, [&](const Image& img) { return lit_box(img) == expected; }, grab);
                ASSERT_TRUE(shot);
                EXPECT_EQ(lit_box(*shot), expected);
                expect_card_in(*shot, expected, depth.quadrants);
            }
            // The pixel values above are what the screen shows: the
            // window's colour map gives black for black and white for white.
            std::uint16_t black[3] = {1, 1, 1}, white[3] = {0, 0, 0};
            ASSERT_TRUE(black_and_white_in_window(server.display(), "Paper Moons", black, white));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(black[i], 0) << i;
                EXPECT_EQ(white[i], 65535) << i;
            }
            card.signal(SIGTERM);
            EXPECT_EQ(card.wait(), 143);
            EXPECT_EQ(read_file("depth.err"), "");
        }
}

// An X window ID as screensavers write it.
std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

// In a window of its own, on the root window or in a screensaver's window.
TEST(PlayerDepths, EightBitsAreRefusedOnOneLine) {
    XServer server("1280x1024x8");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    OwnWindow window(server.display(), 0, 0, 640, 480);
    ASSERT_NE(window.id(), 0u);
    const std::string too_few = ": the display has too few colours (15 bits or more are needed)\n";
    struct Case {
        std::vector<std::string> args;
        std::string starts, ends;
    };
    const Case cases[] = {
        {{}, "papermoons: cannot open a window (", ""},
        {{"--root"}, "papermoons: cannot draw into the window 0x", too_few},
        {{"--window-id", hex(window.id())}, "papermoons: cannot draw into the window " + hex(window.id()), too_few},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
        Launch launch{{TESTCARD_PROGRAM}, server.display(), "depth.out", "depth.err", {{"XSCREENSAVER_WINDOW", ""}}};
        launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
        Child card(launch);
        EXPECT_EQ(card.wait(10s), 1);
        const std::string err = read_file("depth.err");
        EXPECT_EQ(err.rfind(c.starts, 0), 0u) << err;
        ASSERT_GE(err.size(), c.ends.size());
        EXPECT_EQ(err.substr(err.size() - c.ends.size()), c.ends) << err;
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

// One line, ending in a newline, with no other control character in it.
void expect_one_clean_line(const std::string& text) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    for (char c : text.substr(0, text.size() - 1))
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << text;
}

TEST_F(WindowTest, CommandLineHelpVersionAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string out_start;  // standard output starts with this
        std::string err;        // standard error is exactly this
    };
    const std::string hint = " (papermoons --help lists the options)\n";
    std::vector<Case> cases = {
        {{"--help"}, {}, 0,
         "Usage: papermoons [--fullscreen | --compo] [--loop] [--start T] [--display N]\n"
         "       papermoons --root | --window-id ID\n",
         ""},
        {{"-help"}, {}, 0, "Usage: papermoons ", ""},
        {{"--version"}, {}, 0, std::string("papermoons ") + PM_VERSION + "\nCopyright (C) The Paper Moons developers.\n", ""},
        {{"--fullscreen", "--help"}, {}, 0, "Usage: papermoons ", ""},
        {{"--bogus"}, {}, 2, "", "papermoons: unknown option '--bogus'" + hint},
        {{"--loop", "--fullscreen=yes"}, {}, 2, "", "papermoons: unknown option '--fullscreen=yes'" + hint},
        {{"stray"}, {}, 2, "", "papermoons: unexpected argument 'stray'" + hint},
        {{"--window-id"}, {}, 2, "", "papermoons: no window ID after '--window-id'" + hint},
        {{"-root", "-window-id"}, {}, 2, "", "papermoons: no window ID after '-window-id'" + hint},
        {{"--root"}, {{"XSCREENSAVER_WINDOW", "junk"}}, 2, "",
         "papermoons: XSCREENSAVER_WINDOW is not a window ID: 'junk'" + hint},
        {{"\x1b]0;title\x07"}, {}, 2, "", "papermoons: unexpected argument '\\x1b]0;title\\x07'" + hint},
        {{"--start"}, {}, 2, "", "papermoons: no show time after '--start'" + hint},
        {{"--start", "1:60"}, {}, 2, "", "papermoons: not a show time: '1:60'" + hint},
        {{"--start", "3:57.4"}, {}, 2, "", "papermoons: the show is over by then: '3:57.4'" + hint},
        {{"--display"}, {}, 2, "", "papermoons: no display number after '--display'" + hint},
        {{"--display", "0"}, {}, 2, "", "papermoons: not a display number: '0'" + hint},
        {{"--display", "2x"}, {}, 2, "", "papermoons: not a display number: '2x'" + hint},
        {{"--display", "2"}, {}, 2, "", "papermoons: no display 2: there is 1\n"},
    };
    // Window IDs are decimal or 0x and hexadecimal, above 0 and below 2^29.
    for (const char* id : {"", "0", "0x0", "12ab", "0x", "0xg1", "-5", "+5", " 5", "5 ", "536870912", "0x20000000",
                           "99999999999999999999999"})
        cases.push_back({{"--window-id", id}, {}, 2, "", std::string("papermoons: not a window ID: '") + id + "'" + hint});
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Launch launch{{PLAYER_PROGRAM}, display_, "options.out", "options.err", c.env};
        launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
        Child player(launch);
        EXPECT_EQ(player.wait(), c.status);
        const std::string out = read_file("options.out");
        EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
        if (c.out_start.empty()) {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(read_file("options.err"), c.err);
        if (!c.err.empty()) expect_one_clean_line(c.err);
    }
    // --version names the licence; help and version that cannot be written
    // end with one line and status 1.
    Child version(Launch{{PLAYER_PROGRAM, "--version"}, display_, "options.out", "options.err"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_NE(read_file("options.out").find("MIT"), std::string::npos);
    for (const char* option : {"--help", "--version"}) {
        Child full(Launch{{PLAYER_PROGRAM, option}, display_, "/dev/full", "options.err"});
        EXPECT_EQ(full.wait(), 1) << option;
        EXPECT_EQ(read_file("options.err"), "papermoons: cannot write to standard output\n") << option;
    }
}

// The value of key in the desktop entry, empty if it has none.
std::string desktop_entry_value(const std::string& key) {
    std::istringstream in(read_file(DESKTOP_ENTRY));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

TEST_F(WindowTest, TheWindowHasTheDesktopEntrysClassAndTheFireIcon) {
    Child card(Launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err"});
    ASSERT_TRUE(wait_for_picture(display_, card)) << read_file("testcard.err");
    WindowIdentity identity;
    ASSERT_TRUE(window_identity(display_, "Paper Moons", identity));
    const std::string wm_class = desktop_entry_value("StartupWMClass");
    EXPECT_EQ(wm_class, "org.papermoons.PaperMoons");
    EXPECT_EQ(identity.res_class, wm_class);
    EXPECT_EQ(identity.res_name, wm_class);

    // 32x32, opaque, at most 16 colours, the fire dark at the top and hot
    // at the bottom.
    ASSERT_EQ(identity.icon.size(), 2u + 32 * 32);
    EXPECT_EQ(identity.icon[0], 32u);
    EXPECT_EQ(identity.icon[1], 32u);
    std::vector<std::uint32_t> colours;
    long top = 0, bottom = 0;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        const std::uint32_t argb = identity.icon[2 + i];
        EXPECT_EQ(argb >> 24, 0xFFu) << i;
        if (std::find(colours.begin(), colours.end(), argb) == colours.end()) colours.push_back(argb);
        const long light = static_cast<long>((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF));
        if (i < 4 * 32) top += light;
        if (i >= 28 * 32) bottom += light;
    }
    EXPECT_LE(colours.size(), 16u);
    EXPECT_GE(colours.size(), 8u);
    EXPECT_LT(top * 4, bottom) << top << " " << bottom;
    card.signal(SIGTERM);
    EXPECT_EQ(card.wait(), 143);
}

TEST_F(WindowTest, AShowThatEndsEndsThePlayerUnlessItLoops) {
    // Each run of the card lasts a second; every run after the first has a
    // magenta top left quadrant.
    constexpr Rgb AGAIN[2][2] = {{{255, 0, 255}, QUADRANTS[0][1]}, {QUADRANTS[1][0], QUADRANTS[1][1]}};
    const std::vector<std::pair<std::string, std::string>> one_second = {{"TESTCARD_SECONDS", "1"}};
    Child once(Launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err", one_second});
    EXPECT_EQ(once.wait(), 0) << read_file("testcard.err");

    Child looped(Launch{{TESTCARD_PROGRAM, "--loop"}, display_, "testcard.out", "testcard.err", one_second});
    const std::optional<Image> again = wait_for_picture(display_, looped, [&](const Image& img) {
        const Box box = lit_box(img);
        return !box.empty() && img.at(box.left + box.width() / 4, box.top + box.height() / 4) == AGAIN[0][0];
    });
    ASSERT_TRUE(again) << read_file("testcard.err");
    const Box box = lit_box(*again);
    EXPECT_EQ(box.width(), 960);
    EXPECT_EQ(box.height(), 720);
    expect_card_in(*again, box, AGAIN);
    looped.signal(SIGTERM);
    EXPECT_EQ(looped.wait(), 143);
    EXPECT_EQ(read_file("testcard.err"), "");
}

// How a screensaver names the window its program draws into: the
// conventional options with one dash or two, or XSCREENSAVER_WINDOW with
// --root. The ID is decimal or hexadecimal.
struct Naming {
    const char* name;
    std::function<Launch(const std::string& display, unsigned long id)> launch;
};
const Naming NAMINGS[] = {
    {"--window-id decimal",
     [](const std::string& d, unsigned long id) {
         return Launch{{TESTCARD_PROGRAM, "--window-id", std::to_string(id)}, d, "saver.out", "saver.err"};
     }},
    {"-window-id hex",
     [](const std::string& d, unsigned long id) {
         return Launch{{TESTCARD_PROGRAM, "-window-id", hex(id)}, d, "saver.out", "saver.err"};
     }},
    {"--root XSCREENSAVER_WINDOW",
     [](const std::string& d, unsigned long id) {
         return Launch{{TESTCARD_PROGRAM, "--root"}, d, "saver.out", "saver.err", {{"XSCREENSAVER_WINDOW", hex(id)}}};
     }},
    {"-root XSCREENSAVER_WINDOW decimal",
     [](const std::string& d, unsigned long id) {
         return Launch{{TESTCARD_PROGRAM, "-root"}, d, "saver.out", "saver.err",
                       {{"XSCREENSAVER_WINDOW", std::to_string(id)}}};
     }},
};

TEST_F(WindowTest, AsAScreensaverDrawsIntoTheNamedWindowAtItsSizeAndEndsQuietlyOnSigterm) {
    for (const Naming& naming : NAMINGS) {
        SCOPED_TRACE(naming.name);
        OwnWindow window(display_, 100, 50, 600, 300);
        ASSERT_NE(window.id(), 0u);
        Child saver(naming.launch(display_, window.id()));
        // 600x300: 300 * 4 / 3 = 400 wide, (600 - 400) / 2 = 100 from the left.
        const Box wide = Box::sized(200, 50, 400, 300);
        std::optional<Image> shot =
            wait_for_picture(display_, saver, [&](const Image& img) { return lit_box(img) == wide; });
        ASSERT_TRUE(shot) << read_file("saver.err");
        EXPECT_EQ(lit_box(*shot), wide) << read_file("saver.err");
        expect_card_in(*shot, wide);
        // 300x600: 300 * 3 / 4 = 225 high, (600 - 225) / 2 = 187 from the top.
        window.resize(300, 600);
        const Box tall = Box::sized(100, 237, 300, 225);
        shot = wait_for_picture(display_, saver, [&](const Image& img) { return lit_box(img) == tall; });
        ASSERT_TRUE(shot);
        EXPECT_EQ(lit_box(*shot), tall);
        expect_card_in(*shot, tall);
        // Ended by the signal itself, without a word.
        saver.signal(SIGTERM);
        EXPECT_EQ(saver.wait(), 1000 + SIGTERM);
        EXPECT_EQ(read_file("saver.out"), "");
        EXPECT_EQ(read_file("saver.err"), "");
    }
}

TEST_F(WindowTest, AsAScreensaverPlaysAgainWhenTheShowEnds) {
    constexpr Rgb AGAIN[2][2] = {{{255, 0, 255}, QUADRANTS[0][1]}, {QUADRANTS[1][0], QUADRANTS[1][1]}};
    OwnWindow window(display_, 0, 0, 640, 480);
    Launch launch = NAMINGS[0].launch(display_, window.id());
    launch.env.emplace_back("TESTCARD_SECONDS", "1");
    Child saver(launch);
    const Box whole = Box::sized(0, 0, 640, 480);
    const std::optional<Image> shot = wait_for_picture(display_, saver, [&](const Image& img) {
        return lit_box(img) == whole && img.at(160, 120) == AGAIN[0][0];
    });
    ASSERT_TRUE(shot) << read_file("saver.err");
    expect_card_in(*shot, whole, AGAIN);
    saver.signal(SIGTERM);
    EXPECT_EQ(saver.wait(), 1000 + SIGTERM);
}

TEST_F(WindowTest, WithoutRootTheScreensaversWindowIsLeftAlone) {
    // XSCREENSAVER_WINDOW names the window for --root only; without it the
    // player opens its own window, 960x720 on this screen.
    OwnWindow window(display_, 0, 0, 200, 100);
    Child card(Launch{{TESTCARD_PROGRAM}, display_, "testcard.out", "testcard.err",
                      {{"XSCREENSAVER_WINDOW", hex(window.id())}}});
    const std::optional<Image> shot = wait_for_picture(display_, card);
    ASSERT_TRUE(shot) << read_file("testcard.err");
    const Box box = lit_box(*shot);
    EXPECT_EQ(box.width(), 960);
    EXPECT_EQ(box.height(), 720);
    expect_card_in(*shot, box);
    card.signal(SIGTERM);
    EXPECT_EQ(card.wait(), 143);
}

TEST_F(WindowTest, AsAScreensaverRefusesAWindowThatIsNotThere) {
    Child saver(Launch{{TESTCARD_PROGRAM, "--window-id", "0x1fffffff"}, display_, "saver.out", "saver.err"});
    EXPECT_EQ(saver.wait(), 1);
    EXPECT_EQ(read_file("saver.err"), "papermoons: cannot draw into the window 0x1fffffff: no such window\n");
    EXPECT_EQ(read_file("saver.out"), "");
}

TEST(PlayerScreensaver, DrawsIntoTheRootWindowWithoutAScreensaversWindow) {
    // A server of its own: the root window keeps the picture.
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child saver(Launch{{TESTCARD_PROGRAM, "--root"}, server.display(), "saver.out", "saver.err",
                       {{"XSCREENSAVER_WINDOW", ""}}});
    // 1280x1024: 1280 * 3 / 4 = 960 high, (1024 - 960) / 2 = 32 from the top.
    const Box screen = Box::sized(0, 32, 1280, 960);
    const std::optional<Image> shot =
        wait_for_picture(server.display(), saver, [&](const Image& img) { return lit_box(img) == screen; });
    ASSERT_TRUE(shot) << read_file("saver.err");
    EXPECT_EQ(lit_box(*shot), screen);
    expect_card_in(*shot, screen);
    saver.signal(SIGTERM);
    EXPECT_EQ(saver.wait(), 1000 + SIGTERM);
    EXPECT_EQ(read_file("saver.err"), "");
}

TEST(PlayerScreensaver, EndsBySigtermWhileTheServerIsFrozen) {
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    OwnWindow window(server.display(), 0, 0, 640, 480);
    Child saver(Launch{{PLAYER_PROGRAM, "--window-id", hex(window.id())}, server.display(), "saver.out", "saver.err"});
    ASSERT_TRUE(wait_for_lit_frame(server.display(), saver)) << read_file("saver.err");
    server.signal(SIGSTOP);
    std::this_thread::sleep_for(300ms);
    saver.signal(SIGTERM);
    const std::optional<int> status = saver.wait(10s);
    server.signal(SIGCONT);
    EXPECT_EQ(status, 1000 + SIGTERM);
    EXPECT_EQ(read_file("saver.err"), "");
}

// A window manager, for fullscreen: without one an X window cannot go
// fullscreen.
class WithWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        manager_ = std::make_unique<Child>(Launch{{OPENBOX_PROGRAM}, server_.display(), "/dev/null", "/dev/null"});
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) ready = window_manager_ready(server_.display());
        ASSERT_TRUE(ready) << "the window manager does not manage windows";
    }

    // Presses keys (xdotool's names) in the player's window: focuses it,
    // then presses them as a keyboard would (XTEST).
    bool press(const std::string& keys) {
        Child focus(Launch{{XDOTOOL_PROGRAM, "search", "--name", "^Paper Moons$", "windowfocus", "--sync"},
                           server_.display(), "/dev/null", "xdotool.err"});
        if (focus.wait() != 0) return false;
        Child key(Launch{{XDOTOOL_PROGRAM, "key", "--clearmodifiers", keys}, server_.display(), "/dev/null",
                         "xdotool.err"});
        return key.wait() == 0;
    }

    XServer server_;
    std::unique_ptr<Child> manager_;
};

TEST_F(WithWindowManager, KeysSwitchFullscreenAndClose) {
    enum class Then { fullscreen, window, closed };
    struct Step {
        const char* keys;  // nothing: how the player starts
        Then then;
    };
    struct Case {
        std::vector<std::string> args;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {{"--fullscreen"},
         {{nullptr, Then::fullscreen},
          {"Escape", Then::window},
          {"F11", Then::fullscreen},
          {"alt+Return", Then::window},
          {"alt+KP_Enter", Then::fullscreen},
          {"Escape", Then::window},
          {"Escape", Then::closed}}},
        {{}, {{nullptr, Then::window}, {"q", Then::closed}}},
        {{"--fullscreen"}, {{nullptr, Then::fullscreen}, {"q", Then::closed}}},
        {{"--loop"}, {{nullptr, Then::window}, {"Escape", Then::closed}}},
    };
    // 1280x1024 fullscreen: 1280x960, 32 rows of bars above and below; the
    // window: 960x720 wherever the window manager puts it.
    const Box full = Box::sized(0, 32, 1280, 960);
    for (const Case& c : cases) {
        Launch launch{{TESTCARD_PROGRAM}, server_.display(), "keys.out", "keys.err"};
        launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
        Child card(launch);
        for (const Step& step : c.steps) {
            SCOPED_TRACE((c.args.empty() ? std::string("no options") : c.args[0]) + " then " +
                         (step.keys != nullptr ? step.keys : "start"));
            if (step.keys != nullptr) {
                ASSERT_TRUE(press(step.keys)) << read_file("xdotool.err");
            }
            if (step.then == Then::closed) {
                EXPECT_EQ(card.wait(10s), 0) << read_file("keys.err");
                continue;
            }
            // Fullscreen, the window covers the screen and the card is all
            // that is lit; in a window it is 960x720 inside the window
            // manager's frame.
            Box box;
            const std::optional<Image> shot = wait_for_picture(server_.display(), card, [&](const Image& img) {
                int x = 0, y = 0, w = 0, h = 0;
                if (!window_place(server_.display(), "Paper Moons", x, y, w, h)) return false;
                box = step.then == Then::fullscreen ? lit_box(img) : Box::sized(x, y, w, h);
                return step.then == Then::fullscreen ? w == 1280 && h == 1024 && box == full
                                                     : w == 960 && h == 720 && img.at(x + w * 3 / 4, y + h / 4) == QUADRANTS[0][1];
            });
            ASSERT_TRUE(shot) << read_file("keys.err");
            if (step.then == Then::fullscreen) {
                EXPECT_EQ(box, full);
            } else {
                EXPECT_EQ(box.width(), 960);
                EXPECT_EQ(box.height(), 720);
            }
            expect_card_in(*shot, box);
        }
        EXPECT_EQ(read_file("keys.out"), "");
        EXPECT_EQ(read_file("keys.err"), "");
    }
}

// Polls until the player's window is up at 960x720 with something lit in
// it (a playing show never holds still for wait_for_picture).
bool wait_for_player_window(const std::string& display) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    int x = 0, y = 0, w = 0, h = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (window_place(display, "Paper Moons", x, y, w, h) && w == 960 && h == 720) {
            const std::optional<Image> shot = screenshot(display);
            if (shot && !lit_box(*shot).empty()) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The capture tool's frame k (from 1) of the show, enlarged to w x h as the
// player enlarges it on the CPU (as under Xvfb). Frame k is on show from
// show time (k - 1) / 70 s: a start of that many microseconds, rounded up,
// falls on it.
std::optional<Image> captured_frame(std::int64_t k, int w, int h) {
    const std::int64_t us = ((k - 1) * 1000000 + 69) / 70;
    char start[32];
    std::snprintf(start, sizeof start, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    Child capture({CAPTURE_PROGRAM, "-q", "-y", "-ss", start, "--frames", "1", "captured.rgb"}, "", "/dev/null",
                  "capture.err");
    if (capture.wait() != 0) return std::nullopt;
    const std::string rgb = read_file("captured.rgb");
    if (rgb.size() != 320u * 200 * 3) return std::nullopt;
    std::vector<std::uint32_t> source(320 * 200), out(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0xFF000000u | static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i + 1])) << 8 |
                    static_cast<unsigned char>(rgb[3 * i + 2]);
    Enlarger enlarger;
    enlarger.draw(source.data(), 320, 200, out.data(), w, w, h);
    Image img{w, h, {}};
    for (const std::uint32_t argb : out)
        img.pixels.push_back({static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
                              static_cast<int>(argb & 0xFF)});
    return img;
}

// The rows of the picture above the timeline bar (which covers rows 186 to
// 199 of 200, and the smoothing a row more) hold the same pixels.
bool same_picture_above_the_bar(const Image& shot, const Box& at, const Image& expected) {
    const int rows = expected.height * 184 / 200;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (!(shot.at(at.left + x, at.top + y) == expected.at(x, y))) return false;
    return true;
}

// Paused, every key that moves the show shows the capture tool's frame of
// the moment it moves to, forward and back, near and far; resumed, the
// show plays on from there to its end.
TEST_F(WithWindowManager, KeysPauseAndSeekToTheCapturedFrames) {
    Child player(Launch{{PLAYER_PROGRAM, "--start", "1:00"}, server_.display(), "seek.out", "seek.err"});
    ASSERT_TRUE(wait_for_player_window(server_.display())) << read_file("seek.err");
    ASSERT_TRUE(press("space"));
    // 16617 frames in the show; a tenth n starts at frame n * 16617 / 10 + 1.
    struct Step {
        const char* key;
        std::int64_t frame;
    };
    const Step steps[] = {{"Home", 1},    {"Right", 351},  {"l", 1051},   {"5", 8309},    {"Left", 7959},
                          {"j", 7259},    {"9", 14956},    {"2", 3324},   {"End", 16261}, {"Left", 15911},
                          {"0", 1},       {"KP_7", 11632}, {"Right", 11982}};
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(window_place(server_.display(), "Paper Moons", x, y, w, h));
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 720);
    const Box at = Box::sized(x, y, w, h);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " to frame " + std::to_string(step.frame));
        const std::optional<Image> expected = captured_frame(step.frame, w, h);
        ASSERT_TRUE(expected) << read_file("capture.err");
        ASSERT_TRUE(press(step.key));
        const std::optional<Image> shot = wait_for_picture(server_.display(), player, [&](const Image& img) {
            return same_picture_above_the_bar(img, at, *expected);
        });
        ASSERT_TRUE(shot);
        EXPECT_TRUE(same_picture_above_the_bar(*shot, at, *expected));
    }
    // From the closing page on to the end.
    ASSERT_TRUE(press("End"));
    ASSERT_TRUE(press("space"));
    EXPECT_EQ(player.wait(30s), 0) << read_file("seek.err");
    EXPECT_EQ(read_file("seek.err"), "");
}

// Paused, a click on the timeline bar shows the frame of that point of the
// track: half way along it (column 164 of 320, the track running over
// columns 32 to 295) is 1 + 16616 / 2.
TEST_F(WithWindowManager, AClickOnTheBarSeeksToThatPointOfTheShow) {
    Child player(Launch{{PLAYER_PROGRAM, "--start", "1:00"}, server_.display(), "seek.out", "seek.err"});
    ASSERT_TRUE(wait_for_player_window(server_.display())) << read_file("seek.err");
    ASSERT_TRUE(press("space"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(window_place(server_.display(), "Paper Moons", x, y, w, h));
    ASSERT_EQ(w, 960);
    const std::optional<Image> expected = captured_frame(8309, w, h);
    ASSERT_TRUE(expected) << read_file("capture.err");
    // Row 194 of 200 is at 194 * 3.6 = 698 of 720.
    Child click(Launch{{XDOTOOL_PROGRAM, "mousemove", std::to_string(x + 164 * 3), std::to_string(y + 700), "click", "1"},
                       server_.display(), "/dev/null", "xdotool.err"});
    ASSERT_EQ(click.wait(), 0) << read_file("xdotool.err");
    const Box at = Box::sized(x, y, w, h);
    const std::optional<Image> shot = wait_for_picture(
        server_.display(), player, [&](const Image& img) { return same_picture_above_the_bar(img, at, *expected); });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(same_picture_above_the_bar(*shot, at, *expected));
    player.signal(SIGTERM);
    EXPECT_EQ(player.wait(), 143);
}

// Compo mode: fullscreen and black, nothing lit until Return; then the show
// from --start (the closing page, 5.1 s before the end); then black again,
// the player waiting, until Escape.
TEST_F(WithWindowManager, CompoWaitsOnBlackStartsOnAKeyAndEndsOnBlack) {
    Child player(Launch{{PLAYER_PROGRAM, "--compo", "--start", "3:52.3"}, server_.display(), "compo.out", "compo.err"});
    const auto fullscreen_and_black = [&](const Image& img) {
        int x = 0, y = 0, w = 0, h = 0;
        return window_place(server_.display(), "Paper Moons", x, y, w, h) && w == 1280 && h == 1024 &&
               lit_box(img).empty();
    };
    ASSERT_TRUE(wait_for_picture(server_.display(), player, fullscreen_and_black)) << read_file("compo.err");
    std::this_thread::sleep_for(1s);
    std::optional<Image> shot = screenshot(server_.display());
    ASSERT_TRUE(shot);
    EXPECT_TRUE(lit_box(*shot).empty()) << "the show started by itself";
    ASSERT_TRUE(press("Return"));
    shot = wait_for_picture(server_.display(), player, [](const Image& img) { return !lit_box(img).empty(); });
    ASSERT_TRUE(shot && !lit_box(*shot).empty()) << read_file("compo.err");
    // The page's hold and fade-out, then black.
    shot = wait_for_picture(server_.display(), player, fullscreen_and_black);
    ASSERT_TRUE(shot && lit_box(*shot).empty());
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(player.poll()) << "the player did not wait after the show";
    ASSERT_TRUE(press("Escape"));
    EXPECT_EQ(player.wait(10s), 0);
    EXPECT_EQ(read_file("compo.err"), "");
}

// The timeline bar comes with a move of the pointer (not with the window
// appearing under it) and goes 2.5 s after; paused, it stays. Beneath it the
// picture shows at a quarter of its light: the card's bottom left quadrant
// (65, 130, 255) as (16, 32, 63) in its row 197 of 200.
TEST_F(WithWindowManager, TheBarComesWithThePointerAndStaysWhilePaused) {
    Child card(Launch{{TESTCARD_PROGRAM}, server_.display(), "bar.out", "bar.err"});
    ASSERT_TRUE(wait_for_player_window(server_.display())) << read_file("bar.err");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(window_place(server_.display(), "Paper Moons", x, y, w, h));
    const int px = x + 100 * 3, py = y + 710;  // column 100, row 197 of the picture
    const Rgb lit = QUADRANTS[1][0], dimmed{16, 32, 63};
    const auto pixel_is = [&](const Rgb& colour) {
        return [&, colour](const Image& img) { return img.at(px, py) == colour; };
    };
    std::optional<Image> shot = wait_for_picture(server_.display(), card, pixel_is(lit));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(px, py), lit) << "the bar came without a move";
    const auto move_pointer = [&](int to_x) {
        Child move(Launch{{XDOTOOL_PROGRAM, "mousemove", std::to_string(to_x), std::to_string(y + 300)},
                          server_.display(), "/dev/null", "xdotool.err"});
        return move.wait() == 0;
    };
    ASSERT_TRUE(move_pointer(x + 400));
    ASSERT_TRUE(move_pointer(x + 410));
    shot = wait_for_picture(server_.display(), card, pixel_is(dimmed));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(px, py), dimmed);
    std::this_thread::sleep_for(3s);
    shot = wait_for_picture(server_.display(), card, pixel_is(lit));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(px, py), lit) << "the bar stayed";
    ASSERT_TRUE(press("space"));
    shot = wait_for_picture(server_.display(), card, pixel_is(dimmed));
    ASSERT_TRUE(shot);
    std::this_thread::sleep_for(3s);
    shot = screenshot(server_.display());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(px, py), dimmed) << "the bar went while paused";
    card.signal(SIGTERM);
    EXPECT_EQ(card.wait(), 143);
    EXPECT_EQ(read_file("bar.err"), "");
}
}  // namespace
