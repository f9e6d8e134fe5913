// The Windows player and screensaver under Wine on Xvfb: what the screen
// shows, how they end, what they answer. The Wine prefix is made once per
// test run (prefix.sh, a ctest fixture) and named by WINEPREFIX.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/enlarge.h"
#include "tests/child_process.h"
#include "tests/png_chunks.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string display;  // the suite's X server

// A program on the suite's X server, its output into files.
struct Program : Child {
    explicit Program(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
                     const std::string& err = "/dev/null",
                     const std::vector<std::pair<std::string, std::string>>& env = {})
        : Child(Launch{argv, display, out, err, env}) {}
};

// Runs a program to its end; its status and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::string& err = "/dev/null",
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string out = "wine_test_out.txt";
    Program p(argv, out, err, env);
    const std::optional<int> status = p.wait();
    return {status.value_or(-1), read_file(out)};
}

std::vector<std::string> wine(std::vector<std::string> args) {
    args.insert(args.begin(), WINE_PROGRAM);
    return args;
}

struct Rgb {
    int r, g, b;
    bool black() const { return r == 0 && g == 0 && b == 0; }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
};

// The whole screen, through ImageMagick's import as a binary PPM.
std::optional<Image> screenshot() {
    const std::string path = "wine_test_screen.ppm";
    if (run({IMPORT_PROGRAM, "-window", "root", "-depth", "8", "ppm:" + path}).first != 0) return std::nullopt;
    const std::string d = read_file(path);
    std::istringstream header(d);
    std::string magic;
    int w = 0, h = 0, max = 0;
    header >> magic >> w >> h >> max;
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    if (magic != "P6" || max != 255 || w <= 0 || h <= 0 || d.size() < start + std::size_t{3} * w * h)
        return std::nullopt;
    Image img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t{1} * w * h; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(d.data() + start + 3 * i);
        img.pixels.push_back({p[0], p[1], p[2]});
    }
    return img;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << b.w << "x" << b.h << " at " << b.x << ", " << b.y;
}

// The bounding box of the pixels inside area that are not black.
Box lit_box(const Image& img, const Box& area) {
    int x0 = area.x + area.w, y0 = area.y + area.h, x1 = -1, y1 = -1;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            if (!img.at(x, y).black()) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool inside(const Box& inner, const Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// The X geometry of the first window titled title, or nothing.
std::optional<Box> window_geometry(const std::string& title) {
    const auto [status, out] = run({XDOTOOL_PROGRAM, "search", "--name", "^" + title + "$", "getwindowgeometry",
                                    "--shell"});
    if (status != 0) return std::nullopt;
    Box b;
    std::istringstream lines(out);
    std::string line;
    int found = 0;
    while (std::getline(lines, line) && found < 4) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (key == "X") b.x = v, ++found;
        if (key == "Y") b.y = v, ++found;
        if (key == "WIDTH") b.w = v, ++found;
        if (key == "HEIGHT") b.h = v, ++found;
    }
    if (found < 4) return std::nullopt;
    return b;
}

// Polls until the window titled title has the size w x h.
std::optional<Box> wait_for_window(const std::string& title, int w = 0, int h = 0) {
    const auto deadline = Clock::now() + PATIENCE;
    while (Clock::now() < deadline) {
        const std::optional<Box> b = window_geometry(title);
        if (b && (w == 0 || (b->w == w && b->h == h))) return b;
        std::this_thread::sleep_for(100ms);
    }
    return window_geometry(title);
}

// Where the 4:3 picture lies in a window of w x h, worked out by hand for
// the sizes the tests use.
struct Letterbox {
    int w, h;
    Box picture;
};
constexpr Letterbox WINDOW_SIZES[] = {
    {1600, 900, {200, 0, 1200, 900}},  // wider than 4:3: bars left and right
    {700, 700, {0, 87, 700, 525}},     // taller: bars above and below
    {1280, 960, {0, 0, 1280, 960}},    // exactly 4:3: no bars
};
constexpr Box FULLSCREEN_PICTURE{240, 0, 1440, 1080};  // on the 1920x1080 screen

Box offset(Box b, const Box& by) {
    b.x += by.x;
    b.y += by.y;
    return b;
}

// Polls until the screen shows something lit inside window, all of it
// inside picture (screen coordinates): a resize or a toggle is drawn with
// the next frame, not at once.
void expect_picture_within(const Box& window, const Box& picture) {
    const auto deadline = Clock::now() + 15s;
    Box lit;
    while (Clock::now() < deadline) {
        const std::optional<Image> shot = screenshot();
        ASSERT_TRUE(shot);
        lit = lit_box(*shot, window);
        if (lit.w > 0 && inside(lit, picture)) return;
        std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "window " << window << ": lit " << lit << ", picture " << picture;
}

// One X server for every test of the run, so that Wine's desktop process,
// which the first program starts and which lives as long as the prefix's
// server, has a display.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(XVFB_PROGRAM, XVFB_PROGRAM, "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
                  "tcp", "-br", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
    }
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

private:
    pid_t server_ = -1;
};
const auto* const x_server = ::testing::AddGlobalTestEnvironment(new XServer);

// The cases that look at the screen; they run one after another.
class WineDesktop : public ::testing::Test {};

TEST(WinePlayerOptions, HelpVersionAndUnknownOptions) {
    struct Case {
        const char* argument;
        int status;
        const char* in_stdout;
        const char* in_stderr;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: papermoons [--fullscreen | --compo] [--loop] [--start T] [--display N]\n", ""},
        {"--version", 0, "papermoons 1.0.0 (Windows x64)\nCopyright (C) The Paper Moons developers.\nLicensed under the MIT License", ""},
        {"--bogus", 2, "", "papermoons: unknown option '--bogus' (see papermoons --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto [status, out] = run(wine({PLAYER_EXE, c.argument}), "wine_test_err.txt");
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.in_stdout), std::string::npos) << out;
        EXPECT_NE(read_file("wine_test_err.txt").find(c.in_stderr), std::string::npos);
    }
}

// One run of the show: the picture keeps to 4:3 through resizes and a
// fullscreen toggle, shows the title fire at about 32 s, and closing the
// window ends the player with status 0.
TEST_F(WineDesktop, PlayerKeeps4To3ThroughResizesAndFullscreenShowsTheFireAndClosesWithStatus0) {
    Program player(wine({PLAYER_EXE}), "/dev/null", "player_err.txt");
    const std::string title = "Paper Moons";
    ASSERT_TRUE(wait_for_window(title));
    // The window appears as the show switches its display on, at show time 0.
    const auto started = Clock::now();

    for (const Letterbox& size : WINDOW_SIZES) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        ASSERT_EQ(run(wine({HELPER_EXE, "resize", std::to_string(size.w), std::to_string(size.h)})).first, 0);
        const std::optional<Box> window = wait_for_window(title, size.w, size.h);
        ASSERT_TRUE(window && window->w == size.w && window->h == size.h);
        expect_picture_within(*window, offset(size.picture, *window));
    }

    // F11 on, F11 off, as a user presses it.
    const std::optional<Box> before = window_geometry(title);
    ASSERT_TRUE(before);
    const auto [id_status, id] = run({XDOTOOL_PROGRAM, "search", "--name", "^" + title + "$"});
    ASSERT_EQ(id_status, 0);
    const std::string window_id = id.substr(0, id.find('\n'));
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "windowfocus", "--sync", window_id}).first, 0);
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "F11"}).first, 0);
    const std::optional<Box> full = wait_for_window(title, 1920, 1080);
    ASSERT_TRUE(full && full->x == 0 && full->y == 0 && full->w == 1920 && full->h == 1080);
    expect_picture_within(*full, FULLSCREEN_PICTURE);
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "F11"}).first, 0);
    const std::optional<Box> back = wait_for_window(title, before->w, before->h);
    ASSERT_TRUE(back && *back == *before) << (back ? *back : Box{});

    // The window as it was before, wider than 4:3 again for black bars.
    ASSERT_EQ(run(wine({HELPER_EXE, "resize", "1600", "900"})).first, 0);
    const std::optional<Box> window = wait_for_window(title, 1600, 900);
    ASSERT_TRUE(window);
    const Box picture = offset(WINDOW_SIZES[0].picture, *window);
    std::this_thread::sleep_until(started + 32s);
    ASSERT_FALSE(player.poll()) << "the player ended early: " << read_file("player_err.txt");
    const std::optional<Image> shot = screenshot();
    ASSERT_TRUE(shot);
    const Box lit = lit_box(*shot, *window);
    EXPECT_TRUE(inside(lit, picture)) << "lit " << lit << ", picture " << picture;
    // The fire burns across nearly all 320 columns, so the lit part is
    // about as wide as the picture: not squeezed, not cut.
    EXPECT_GE(lit.w, picture.w * 95 / 100) << lit;
    // Yellow title letters above, red and orange flames below.
    int letters = 0, flames = 0;
    for (int y = picture.y; y < picture.y + picture.h; ++y)
        for (int x = picture.x; x < picture.x + picture.w; ++x) {
            const Rgb c = shot->at(x, y);
            if (y < picture.y + picture.h * 2 / 5 && c.r > 200 && c.g > 200 && c.b < 128) ++letters;
            if (y > picture.y + picture.h * 3 / 5 && c.r > 150 && c.r > c.g + 40 && c.b < 100) ++flames;
        }
    EXPECT_GT(letters, picture.w * picture.h / 50);
    EXPECT_GT(flames, picture.w * picture.h / 20);

    ASSERT_EQ(run(wine({HELPER_EXE, "close"})).first, 0);
    EXPECT_EQ(player.wait(), 0);
}

// The window under keyboard focus, as a user clicks into it.
void focus(const std::string& title) {
    const auto [status, id] = run({XDOTOOL_PROGRAM, "search", "--name", "^" + title + "$"});
    ASSERT_EQ(status, 0);
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "windowfocus", "--sync", id.substr(0, id.find('\n'))}).first, 0);
}

TEST_F(WineDesktop, PlayerKeysQAndEscClose) {
    {
        Program player(wine({PLAYER_EXE}));
        ASSERT_TRUE(wait_for_window("Paper Moons"));
        focus("Paper Moons");
        ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "q"}).first, 0);
        EXPECT_EQ(player.wait(10s), 0);
    }
    // Started fullscreen: the first Esc leaves fullscreen, the second closes.
    Program player(wine({PLAYER_EXE, "--fullscreen"}));
    const std::optional<Box> full = wait_for_window("Paper Moons", 1920, 1080);
    ASSERT_TRUE(full && full->w == 1920 && full->h == 1080);
    focus("Paper Moons");
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "Escape"}).first, 0);
    const std::optional<Box> window = wait_for_window("Paper Moons", 1280, 960);  // 4 x 320x240 fits 1920x1080
    ASSERT_TRUE(window && window->w == 1280 && window->h == 960);
    ASSERT_FALSE(player.poll());
    focus("Paper Moons");
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "Escape"}).first, 0);
    EXPECT_EQ(player.wait(10s), 0);
}

// The native capture tool's frame k (from 1) of the show, enlarged to w x h
// as the player enlarges it. Frame k is on show from show time (k - 1) / 70
// s: a start of that many microseconds, rounded up, falls on it.
std::optional<Image> captured_frame(std::int64_t k, int w, int h) {
    const std::int64_t us = ((k - 1) * 1000000 + 69) / 70;
    char start[32];
    std::snprintf(start, sizeof start, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    if (run({NATIVE_CAPTURE, "-q", "-y", "-ss", start, "--frames", "1", "wine_test_frame.rgb"}).first != 0)
        return std::nullopt;
    const std::string rgb = read_file("wine_test_frame.rgb");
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

// The pixels of the picture at box above the timeline bar (rows 186 to 199
// of 200, and the smoothing a row more) are expected's.
bool same_picture_above_the_bar(const Image& shot, const Box& box, const Image& expected) {
    for (int y = 0; y < expected.height * 184 / 200; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const Rgb a = shot.at(box.x + x, box.y + y), b = expected.at(x, y);
            if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
        }
    return true;
}

// Paused, every key that moves the show shows the native capture's frame of
// the moment it moves to, forward and back; resumed at the closing page,
// the show plays to its end and the player ends.
TEST_F(WineDesktop, PlayerKeysPauseAndSeekToTheCapturedFrames) {
    Program player(wine({PLAYER_EXE, "--fullscreen", "--start", "1:00"}), "/dev/null", "player_err.txt");
    ASSERT_TRUE(wait_for_window("Paper Moons", 1920, 1080));
    focus("Paper Moons");
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "space"}).first, 0);
    struct Step {
        const char* key;
        std::int64_t frame;
    };
    // 16617 frames in the show; a tenth n starts at frame n * 16617 / 10 + 1.
    const Step steps[] = {{"Home", 1},   {"Right", 351},  {"l", 1051},  {"5", 8309},
                          {"Left", 7959}, {"j", 7259},    {"End", 16261}, {"3", 4986}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " to frame " + std::to_string(step.frame));
        const std::optional<Image> expected = captured_frame(step.frame, FULLSCREEN_PICTURE.w, FULLSCREEN_PICTURE.h);
        ASSERT_TRUE(expected);
        ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", step.key}).first, 0);
        const auto deadline = Clock::now() + 15s;
        bool same = false;
        while (!same && Clock::now() < deadline) {
            const std::optional<Image> shot = screenshot();
            ASSERT_TRUE(shot);
            same = same_picture_above_the_bar(*shot, FULLSCREEN_PICTURE, *expected);
            if (!same) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(same);
    }
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "End"}).first, 0);
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "space"}).first, 0);
    EXPECT_EQ(player.wait(30s), 0) << read_file("player_err.txt");
}

// Polls until the screen inside box is all black (or, with lit, not).
bool wait_for_black(const Box& box, bool lit = false) {
    const auto deadline = Clock::now() + PATIENCE;
    while (Clock::now() < deadline) {
        const std::optional<Image> shot = screenshot();
        if (shot && (lit_box(*shot, box).w > 0) == lit) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Compo mode: fullscreen and black until Return; the show from --start (the
// closing page, 5.1 s before the end); black again, waiting, until Escape.
TEST_F(WineDesktop, PlayerCompoWaitsOnBlackStartsOnAKeyAndEndsOnBlack) {
    Program player(wine({PLAYER_EXE, "--compo", "--start", "3:52.3"}), "/dev/null", "player_err.txt");
    const std::optional<Box> full = wait_for_window("Paper Moons", 1920, 1080);
    ASSERT_TRUE(full && full->w == 1920 && full->h == 1080);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(wait_for_black(*full)) << "the show started by itself";
    focus("Paper Moons");
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "Return"}).first, 0);
    EXPECT_TRUE(wait_for_black(*full, true));
    EXPECT_TRUE(wait_for_black(*full));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(player.poll()) << "the player did not wait after the show";
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "Escape"}).first, 0);
    EXPECT_EQ(player.wait(10s), 0) << read_file("player_err.txt");
}

TEST_F(WineDesktop, ScreensaverEndsOnAKey) {
    Program saver(wine({SAVER_EXE, "/s"}));
    ASSERT_TRUE(wait_for_window("Paper Moons"));
    focus("Paper Moons");
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "key", "space"}).first, 0);
    EXPECT_EQ(saver.wait(10s), 0);
}

TEST_F(WineDesktop, ScreensaverFillsTheScreenAndEndsWhenTheMouseMoves) {
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "mousemove", "600", "500"}).first, 0);
    Program saver(wine({SAVER_EXE, "/s"}));
    const std::optional<Box> window = wait_for_window("Paper Moons");
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, (Box{0, 0, 1920, 1080}));
    expect_picture_within(*window, FULLSCREEN_PICTURE);
    // A tremble of two pixels is not a user.
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "mousemove", "602", "501"}).first, 0);
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(saver.poll());
    ASSERT_EQ(run({XDOTOOL_PROGRAM, "mousemove", "660", "540"}).first, 0);
    EXPECT_EQ(saver.wait(10s), 0);
}

// The preview lives in a window the test's helper made and ends with it.
// (Wine does not show what one process draws into a child window of
// another's, so the helper checks the window rather than its pixels.)
TEST_F(WineDesktop, ScreensaverPreviewRunsInTheGivenWindowAndEndsWithIt) {
    const auto [status, out] = run(wine({HELPER_EXE, "preview", SAVER_EXE, "5"}));
    EXPECT_EQ(status, 0);
}

// Presses Return in the screensaver's settings box until it closes; the
// program's status. On a loaded machine the box may take the focus only
// after the key went elsewhere.
std::optional<int> press_ok(Program& box) {
    const auto [id_status, id] = run({XDOTOOL_PROGRAM, "search", "--name", "^Paper Moons$"});
    if (id_status != 0) return std::nullopt;
    std::optional<int> status;
    for (int attempt = 0; attempt < 5 && !status; ++attempt) {
        run({XDOTOOL_PROGRAM, "windowfocus", "--sync", id.substr(0, id.find('\n'))});
        run({XDOTOOL_PROGRAM, "key", "Return"});
        status = box.wait(3s);
    }
    return status;
}

TEST_F(WineDesktop, ScreensaverSettingsSayThereIsNothingToSet) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/c"}, {"/C:1234"}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
        std::vector<std::string> argv = {SAVER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        Program saver(wine(argv));
        const std::optional<Box> box = wait_for_window("Paper Moons");
        ASSERT_TRUE(box);
        EXPECT_LT(box->w, 800);  // a small box, not the show
        ASSERT_FALSE(saver.poll());
        EXPECT_EQ(press_ok(saver), 0);
    }
}

// A dwmapi.dll beside the programs, as in a downloads folder, is never
// loaded: not when they only answer, not while the show plays (which asks
// the system's for the display's refresh), not for the screensaver's box.
TEST_F(WineDesktop, ADllPlantedBesideTheProgramsIsNotLoaded) {
    char name[] = "wine_planted.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string player = dir + "/papermoons.exe", saver = dir + "/papermoons.scr";
    const std::string mark = dir + "/dwmapi-loaded.txt";
    for (const auto& [from, to] : {std::pair<std::string, std::string>{PLAYER_EXE, player}, {SAVER_EXE, saver},
                                   {PLANTED_DLL, dir + "/dwmapi.dll"}})
        std::filesystem::copy_file(from, to);
    {
        SCOPED_TRACE("--version");
        EXPECT_EQ(run(wine({player, "--version"})).first, 0);
        EXPECT_FALSE(std::filesystem::remove(mark));
    }
    {
        SCOPED_TRACE("playing");
        Program playing(wine({player}));
        ASSERT_TRUE(wait_for_window("Paper Moons"));
        std::this_thread::sleep_for(2s);  // frames shown, each after the refresh
        ASSERT_EQ(run(wine({HELPER_EXE, "close"})).first, 0);
        EXPECT_EQ(playing.wait(), 0);
        EXPECT_FALSE(std::filesystem::remove(mark));
    }
    {
        SCOPED_TRACE("/c");
        Program settings(wine({saver, "/c"}));
        ASSERT_TRUE(wait_for_window("Paper Moons"));
        EXPECT_EQ(press_ok(settings), 0);
        EXPECT_FALSE(std::filesystem::remove(mark));
    }
    std::filesystem::remove_all(dir);
}
// papermoons-capture.exe: its files and ffmpeg, against the native tool.
class WineCapture : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "wine_capture.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }

    // The names in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // The native tool's raw frames of a range, as the reference.
    std::string native_frames(const std::vector<std::string>& range) {
        std::vector<std::string> argv = {NATIVE_CAPTURE, "-q"};
        argv.insert(argv.end(), range.begin(), range.end());
        argv.push_back(path("native.rgb"));
        EXPECT_EQ(run(argv).first, 0);
        std::string frames = read_file(path("native.rgb"));
        unlink(path("native.rgb").c_str());
        return frames;
    }

    // Wine's PATH with the stand-in ffmpeg.exe on it.
    static std::pair<std::string, std::string> fake_ffmpeg_on_path() {
        std::string dir = std::string("Z:") + FAKE_FFMPEG_DIR;
        std::replace(dir.begin(), dir.end(), '/', '\\');
        return {"WINEPATH", dir};
    }

    std::string dir_;
};

TEST_F(WineCapture, NativeWebmIsShownAtFourToThree) {
    // ffmpeg's WebM muxer writes 320x200 at 4:3 as 267x200 (320 * 5/6); the
    // Windows tool writes 320x240 over it, as on Linux. The stand-in hands
    // back a WebM made here by that muxer.
    const std::string made = path("made.webm");
    ASSERT_EQ(run({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=320x200:d=0.1", "-aspect", "4:3",
                   "-c:v", "libvpx-vp9", made})
                  .first,
              0);
    std::string ffprobe = FFMPEG_PROGRAM;  // beside ffmpeg
    ffprobe.replace(ffprobe.rfind("ffmpeg"), 6, "ffprobe");
    const auto shape = [&](const std::string& file) {
        return run({ffprobe, "-v", "error", "-show_entries", "stream=sample_aspect_ratio,display_aspect_ratio",
                    "-of", "csv=p=0", file})
            .second;
    };
    ASSERT_EQ(shape(made), "267:320,267:200\n");
    const auto [status, ignored] = run(wine({CAPTURE_EXE, "-q", "-ss", "30", "-t", "0.1", "--native", path("n.webm")}),
                                       "/dev/null", {fake_ffmpeg_on_path(), {"FAKE_FFMPEG_OUTPUT", made}});
    ASSERT_EQ(status, 0);
    EXPECT_EQ(shape(path("n.webm")), "5:6,4:3\n");
    // Only the two sizes changed.
    const std::string before = read_file(made), after = read_file(path("n.webm"));
    ASSERT_EQ(before.size(), after.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_LE(changed, 3u);
    EXPECT_GE(changed, 2u);
}

TEST_F(WineCapture, RawFileHoldsTheNativeFramesAndIsNotOverwrittenWithoutForce) {
    const std::vector<std::string> range = {"-ss", "30", "-t", "1"};
    const std::string expected = native_frames(range);
    ASSERT_EQ(expected.size(), 70u * 320 * 200 * 3);
    std::vector<std::string> argv = wine({CAPTURE_EXE, "-q", "-ss", "30", "-t", "1", path("a.rgb")});
    ASSERT_EQ(run(argv).first, 0);
    EXPECT_TRUE(read_file(path("a.rgb")) == expected);
    EXPECT_EQ(files(), std::vector<std::string>{"a.rgb"});

    // Again: refused, and the file as it was; with --force, replaced.
    ASSERT_EQ(truncate(path("a.rgb").c_str(), 10), 0);
    EXPECT_EQ(run(argv, "wine_test_err.txt").first, 2);
    EXPECT_EQ(read_file("wine_test_err.txt"),
              "papermoons-capture: '" + path("a.rgb") + "' already exists: add --force (or -y) to overwrite it\n");
    EXPECT_EQ(read_file(path("a.rgb")).size(), 10u);
    argv.insert(argv.begin() + 2, "--force");
    EXPECT_EQ(run(argv).first, 0);
    EXPECT_TRUE(read_file(path("a.rgb")) == expected);
    EXPECT_EQ(files(), std::vector<std::string>{"a.rgb"});
}

// Wine turns SIGINT into the console's Ctrl+C event.
TEST_F(WineCapture, CtrlCEndsWithStatus130AndLeavesNothing) {
    Program capture(wine({CAPTURE_EXE, path("show.rgb")}), "/dev/null", "wine_test_err.txt");
    const auto deadline = Clock::now() + PATIENCE;
    while (files().empty() && Clock::now() < deadline && !capture.poll()) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0].rfind(".show.rgb.", 0), 0u) << files()[0];  // the temporary name while it runs
    capture.signal(SIGINT);
    EXPECT_EQ(capture.wait(), 130);
    EXPECT_EQ(read_file("wine_test_err.txt"), "papermoons-capture: stopped by Ctrl+C, output removed\n");
    EXPECT_TRUE(files().empty());
}

// A series stopped part-way: its hidden folder, with the frames written so
// far, goes, and so does the folder made for it.
TEST_F(WineCapture, CtrlCInAPngSeriesLeavesNothing) {
    Program capture(wine({CAPTURE_EXE, "-s", "320x200", "--no-aspect", path("frames/%05d.png")}), "/dev/null",
                    "wine_test_err.txt");
    const auto deadline = Clock::now() + PATIENCE;
    const std::string frames = path("frames");
    auto hidden_frames = [&] {
        std::size_t n = 0;
        std::error_code e;
        for (const auto& folder : std::filesystem::directory_iterator(frames, e))
            if (folder.path().filename().string().rfind(".papermoons-frames.", 0) == 0)
                for (auto it = std::filesystem::directory_iterator(folder.path(), e);
                     !e && it != std::filesystem::directory_iterator(); it.increment(e))
                    ++n;
        return n;
    };
    while (hidden_frames() < 20 && Clock::now() < deadline && !capture.poll()) std::this_thread::sleep_for(10ms);
    ASSERT_GE(hidden_frames(), 20u);
    capture.signal(SIGINT);
    EXPECT_EQ(capture.wait(), 130);
    EXPECT_EQ(read_file("wine_test_err.txt"), "papermoons-capture: stopped by Ctrl+C, output removed\n");
    EXPECT_TRUE(files().empty());
    std::filesystem::remove_all(frames);
}

// A stop is not held back by a reader that takes nothing: standard output
// into a pipe nobody reads, or an ffmpeg that never reads.
TEST_F(WineCapture, CtrlCEndsARunHeldByAStalledReader) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string out;
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"standard output", {"-"}, fifo, {}, "papermoons-capture: stopped by Ctrl+C\n", {"pipe"}},
        {"ffmpeg", {"-s", "320x200", "--no-aspect", path("show.mkv")}, "/dev/null",
         {fake_ffmpeg_on_path(), {"FAKE_FFMPEG_STALL", "1"}}, "papermoons-capture: stopped by Ctrl+C, output removed\n",
         {"pipe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {CAPTURE_EXE};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        Program capture(wine(argv), c.out, "wine_test_err.txt", c.env);
        std::this_thread::sleep_for(3s);  // long enough to fill any pipe
        ASSERT_FALSE(capture.poll());
        capture.signal(SIGINT);
        EXPECT_EQ(capture.wait(10s), 130);
        EXPECT_EQ(read_file("wine_test_err.txt"), c.line);
        EXPECT_EQ(files(), c.left);
    }
    close(reader);
}

TEST_F(WineCapture, VideoGoesThroughTheFfmpegOnPath) {
    // The stand-in copies the frames it is fed into the file ffmpeg would write.
    const std::string expected = native_frames({"-ss", "1:30", "-t", "0.5"});
    const auto [status, out] = run(wine({CAPTURE_EXE, "-q", "-ss", "1:30", "-t", "0.5", "-s", "320x200",
                                         "--no-aspect", path("clip.mkv")}),
                                   "wine_test_err.txt", {fake_ffmpeg_on_path()});
    EXPECT_EQ(status, 0) << read_file("wine_test_err.txt");
    EXPECT_EQ(read_file(path("clip.mkv")).size(), expected.size());
    EXPECT_TRUE(read_file(path("clip.mkv")) == expected);
    EXPECT_EQ(files(), std::vector<std::string>{"clip.mkv"});
}

TEST_F(WineCapture, AnimatedPicturesGoThroughTheFfmpegOnPath) {
    // The same frames as on Linux, for the WebP and the APNG alike.
    const std::string expected = native_frames({"-ss", "30", "-t", "0.2"});
    for (const char* name : {"clip.webp", "clip.apng"}) {
        SCOPED_TRACE(name);
        const auto [status, out] = run(wine({CAPTURE_EXE, "-q", "-r", "70", "-ss", "30", "-t", "0.2", "-s", "320x200",
                                             "--no-aspect", path(name)}),
                                       "wine_test_err.txt", {fake_ffmpeg_on_path()});
        EXPECT_EQ(status, 0) << read_file("wine_test_err.txt");
        EXPECT_TRUE(read_file(path(name)) == expected);
        EXPECT_EQ(files(), std::vector<std::string>{name});
        unlink(path(name).c_str());
    }
}

TEST_F(WineCapture, FfmpegFailingOrMissingEndsWithOneLineAndLeavesNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;
    };
    const std::string out = path("clip.mkv");
    const Case cases[] = {
        {"ffmpeg fails", {fake_ffmpeg_on_path(), {"FAKE_FFMPEG_FAIL", "1"}},
         "papermoons-capture: ffmpeg failed with exit status 3: [out#0 @ 0000] Error opening output " + out +
             ": Invalid argument\n"},
        {"no ffmpeg", {},
         "papermoons-capture: ffmpeg not found: video output needs ffmpeg.exe in a folder on PATH\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, ignored] =
            run(wine({CAPTURE_EXE, "-q", "-t", "2", "-s", "320x200", "--no-aspect", out}), "wine_test_err.txt",
                c.env);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(read_file("wine_test_err.txt"), c.line);
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(WineCapture, VerifyReadsWhatTheDecoderOnPathSends) {
    // The stand-in decodes a file of raw frames by copying it, and its
    // ffprobe.exe says 320x200 at 70 a second: the native tool's frames are
    // exact, the same with one byte changed differ from that frame on.
    const std::string frames = native_frames({"-ss", "30", "-t", "0.5"});
    ASSERT_EQ(frames.size(), 35u * 320 * 200 * 3);
    write_file(path("clip.mkv"), frames);
    std::string changed = frames;
    changed[20 * 320 * 200 * 3 + 5] = static_cast<char>(changed[20 * 320 * 200 * 3 + 5] ^ 0x10);
    write_file(path("changed.mkv"), changed);
    for (int n = 1; n <= 35; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.rgb", n);
        write_file(path(name), frames.substr(static_cast<std::size_t>(n - 1) * 320 * 200 * 3, 320 * 200 * 3));
    }
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"clip.mkv", {fake_ffmpeg_on_path()}, 0,
         path("clip.mkv") + ": exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n", ""},
        {"changed.mkv", {fake_ffmpeg_on_path()}, 1,
         path("changed.mkv") + ": differs: show from 0:30.000, 70 fps, 320x200; first at frame 21 (show time "
                               "0:30.286): 1 of 64000 pixels differ, by up to 16, PSNR 76.9 dB\n",
         ""},
        {"clip.mkv", {fake_ffmpeg_on_path(), {"FAKE_FFMPEG_FAIL", "1"}}, 2, "",
         "papermoons-capture: '" + path("clip.mkv") + "' cannot be verified: [matroska,webm] " + path("clip.mkv") +
             ": Invalid data found when processing input\n"},
        {"missing.mkv", {fake_ffmpeg_on_path()}, 2, "", ""},
        {"clip.mkv", {}, 2, "",
         "papermoons-capture: '" + path("clip.mkv") + "' cannot be verified: ffprobe not found: it needs ffprobe.exe "
                                                      "in a folder on PATH\n"},
        // A numbered series by its pattern, which the decoder reads itself.
        {"f%02d.rgb", {fake_ffmpeg_on_path()}, 0,
         path("f%02d.rgb") + ": exact: show 0:30.000 to 0:30.500, 70 fps, 320x200, 35 frames\n", ""},
        // None of its files there: the decoder, not the tool, finds that out.
        {"g%02d.rgb", {fake_ffmpeg_on_path()}, 2, "",
         "papermoons-capture: '" + path("g%02d.rgb") + "' cannot be verified: ffmpeg failed with exit status 4\n"},
        // No decoder of animated WebP here: said before the file is opened.
        {"clip.WebP", {fake_ffmpeg_on_path()}, 2, "",
         "papermoons-capture: '" + path("clip.WebP") +
             "' cannot be verified: WebP cannot be read on this system (it needs libwebp); verify it on Linux\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.env.size()));
        const auto [status, out] = run(wine({CAPTURE_EXE, "--verify", path(c.file)}), "wine_test_err.txt", c.env);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        const std::string err = read_file("wine_test_err.txt");
        if (c.err.empty() && c.status == 2)
            EXPECT_EQ(err.rfind("papermoons-capture: '" + path(c.file) + "' cannot be verified: cannot open it: ", 0), 0u)
                << err;
        else
            EXPECT_EQ(err, c.err);
    }
}

TEST_F(WineCapture, HelpSaysWhatDiffersOnWindows) {
    const auto [status, out] = run(wine({CAPTURE_EXE, "--help"}));
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("OUTPUT"), std::string::npos) << out;
    EXPECT_NE(out.find("On Windows: video other than GIF needs ffmpeg.exe in a folder on PATH; --verify\n"
                       "of WebP is not available.\n"),
              std::string::npos)
        << out;
}

TEST_F(WineCapture, GifIsWrittenWithoutFfmpegByteForByteAsTheNativeTool) {
    // No ffmpeg on Wine's PATH; text pages and the start of the fire.
    const std::vector<std::string> range = {"-ss", "29", "-t", "2"};
    std::vector<std::string> native = {NATIVE_CAPTURE, "-q"};
    native.insert(native.end(), range.begin(), range.end());
    native.push_back(path("native.gif"));
    ASSERT_EQ(run(native).first, 0);
    std::vector<std::string> argv = {CAPTURE_EXE, "-q"};
    argv.insert(argv.end(), range.begin(), range.end());
    argv.push_back(path("clip.gif"));
    const auto [status, ignored] = run(wine(argv), "wine_test_err.txt");
    EXPECT_EQ(status, 0) << read_file("wine_test_err.txt");
    EXPECT_EQ(read_file("wine_test_err.txt"), "");
    const std::string expected = read_file(path("native.gif"));
    ASSERT_GT(expected.size(), 6u);
    EXPECT_EQ(expected.substr(0, 6), "GIF89a");
    EXPECT_TRUE(read_file(path("clip.gif")) == expected);
    EXPECT_EQ(files(), (std::vector<std::string>{"clip.gif", "native.gif"}));
}

// The PNG writer is the same code as on Linux, with zlib linked in: a
// picture and a series decode (with the Linux ffmpeg) to the native tool's
// frames, --native's carry their pHYs, and every chunk its right CRC.
TEST_F(WineCapture, PngPicturesAndSeriesDecodeToTheNativeFrames) {
    const std::string expected = native_frames({"-ss", "30", "-t", "0.2"});
    constexpr std::size_t FRAME = 320 * 200 * 3;
    ASSERT_EQ(expected.size(), 14 * FRAME);
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::vector<std::string> written;  // the files, in order
        int width, height;
        bool phys;
    };
    const Case cases[] = {
        {"one picture, 1600x1200", {"-ss", "30", "still.png"}, {"still.png"}, 1600, 1200, false},
        {"a series in a folder it makes", {"-ss", "30", "-t", "0.2", "-s", "320x200", "--no-aspect", "frames/%05d.png"},
         {}, 320, 200, false},
        {"--native", {"--native", "-ss", "30", "-t", "0.05", "n%02d.png"}, {"n01.png", "n02.png", "n03.png", "n04.png"},
         320, 200, true},
    };
    std::vector<std::string> series;
    for (int n = 1; n <= 14; ++n) series.push_back("frames/" + std::string(5 - std::to_string(n).size(), '0') +
                                                   std::to_string(n) + ".png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {CAPTURE_EXE, "-q"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        argv.back() = path(argv.back());
        const auto [status, out] = run(wine(argv), "wine_test_err.txt");
        EXPECT_EQ(status, 0) << read_file("wine_test_err.txt");
        EXPECT_EQ(read_file("wine_test_err.txt"), "");
        const std::vector<std::string>& written = c.written.empty() ? series : c.written;
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(written[i]);
            const PngChunks png = read_png_chunks(read_file(path(written[i])));
            EXPECT_TRUE(png.signature_ok && png.whole);
            for (const PngChunk& chunk : png.chunks) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
            EXPECT_EQ(png.types(), c.phys ? "IHDR sRGB PLTE pHYs IDAT IEND" : "IHDR sRGB PLTE IDAT IEND");
            const PngChunk* phys = png.find("pHYs");
            EXPECT_EQ(phys != nullptr ? phys->data : "", c.phys ? std::string("\0\0\0\6\0\0\0\5\0", 9) : "");
            // Decoded here, each pixel of the output the show's pixel under it.
            const auto [decoded, said] = run({FFMPEG_PROGRAM, "-v", "error", "-i", path(written[i]), "-f", "rawvideo",
                                              "-pix_fmt", "rgb24", "-"});
            EXPECT_EQ(decoded, 0);
            ASSERT_EQ(said.size(), static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3);
            const std::string frame = expected.substr(i * FRAME, FRAME);
            std::size_t wrong = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                            static_cast<std::size_t>(x)) * 3;
                    const std::size_t from = (static_cast<std::size_t>(y * 200 / c.height) * 320 +
                                              static_cast<std::size_t>(x * 320 / c.width)) * 3;
                    if (said.compare(at, 3, frame, from, 3) != 0) ++wrong;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
    std::vector<std::string> names = {"frames", "n01.png", "n02.png", "n03.png", "n04.png", "still.png"};
    EXPECT_EQ(files(), names);

    // Again: refused as on Linux, the old series as it was; with --force
    // replaced as a whole, the longer old series' last files too, and no
    // hidden folder left behind.
    const std::vector<std::string> again = wine({CAPTURE_EXE, "-q", "-ss", "20", "-t", "0.1", "-s", "320x200",
                                                 "--no-aspect", path("frames/%05d.png")});
    const std::string old = read_file(path(series[0]));
    EXPECT_EQ(run(again, "wine_test_err.txt").first, 2);
    EXPECT_EQ(read_file("wine_test_err.txt"), "papermoons-capture: '" + path(series[0]) +
                                                  "' already exists: add --force (or -y) to overwrite it\n");
    EXPECT_TRUE(read_file(path(series[0])) == old);
    std::vector<std::string> forced = again;
    forced.insert(forced.begin() + 2, "--force");
    EXPECT_EQ(run(forced, "wine_test_err.txt").first, 0) << read_file("wine_test_err.txt");
    const std::string now = read_file(path(series[0]));
    EXPECT_FALSE(now == old);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(path("frames")))
        left.push_back("frames/" + entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>(series.begin(), series.begin() + 7)) << left.size();
    std::filesystem::remove_all(path("frames"));
}
}  // namespace
