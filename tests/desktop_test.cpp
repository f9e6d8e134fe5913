// What the desktop players share apart from drawing: where the picture goes
// in a window, and how the Windows programs read their command lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/geometry.h"
#include "platform/desktop/sleeper.h"
#include "platform/win32/arguments.h"

namespace {
bool operator==(const PictureRect& a, const PictureRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(Letterbox, LargestCentred4To3Rectangle) {
    struct Case {
        int w, h;
        PictureRect expected;
    };
    // Worked out by hand: 4:3 of the shorter side, the rest split with the
    // odd pixel on the far side.
    const Case cases[] = {
        {1280, 960, {0, 0, 1280, 960}},      // exactly 4:3
        {1920, 1080, {240, 0, 1440, 1080}},  // 16:9: bars left and right
        {1600, 900, {200, 0, 1200, 900}},
        {700, 700, {0, 87, 700, 525}},       // square: bars above and below
        {641, 481, {0, 0, 641, 480}},        // 481 * 4 / 3 = 641.3: one row spare
        {1001, 750, {0, 0, 1000, 750}},      // 1000 wide fits, one column left over
        {3, 100, {0, 49, 3, 2}},             // 3 * 3 / 4 = 2.25 rows
        {1, 1, {0, 0, 1, 1}},                // never smaller than a pixel
        {100, 1, {49, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const PictureRect r = letterbox(c.w, c.h);
        EXPECT_TRUE(r == c.expected) << r.w << "x" << r.h << " at " << r.x << ", " << r.y;
    }
}

TEST(Letterbox, FirstWindowIsTheLargestMultipleWithin90PercentOfTheDesktop) {
    EXPECT_EQ(first_window_scale(1920, 1040), 3);  // 90%: 1728x936, 3 x 240 = 720 fits, 4 x 240 does not
    EXPECT_EQ(first_window_scale(1920, 1080), 4);  // 972 rows: 4 x 240 = 960
    EXPECT_EQ(first_window_scale(3840, 2160), 8);
    EXPECT_EQ(first_window_scale(1280, 2000), 3);  // the width limits: 1152 / 320
    EXPECT_EQ(first_window_scale(300, 200), 1);    // at least 1
    EXPECT_EQ(first_window_scale(0, 0), 1);
}

TEST(PlayerArguments, OptionsHelpVersionAndUnknown) {
    struct Case {
        std::vector<std::string> args;
        PlayerAction action;
        bool fullscreen, loop;
        std::string bad;
    };
    const Case cases[] = {
        {{}, PlayerAction::play, false, false, ""},
        {{"--fullscreen"}, PlayerAction::play, true, false, ""},
        {{"--loop", "--fullscreen"}, PlayerAction::play, true, true, ""},
        {{"--help"}, PlayerAction::help, false, false, ""},
        {{"--loop", "--version"}, PlayerAction::version, false, false, ""},
        {{"--bogus", "--help"}, PlayerAction::help, false, false, ""},  // help wins over a bad option
        {{"--loop", "-f"}, PlayerAction::bad, false, false, "-f"},
        {{"fullscreen"}, PlayerAction::bad, false, false, "fullscreen"},
        {{"--Fullscreen"}, PlayerAction::bad, false, false, "--Fullscreen"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const PlayerCommand p = parse_player_arguments(c.args);
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.fullscreen, c.fullscreen);
        EXPECT_EQ(p.loop, c.loop);
        EXPECT_EQ(p.bad_argument, c.bad);
    }
}

TEST(ScreensaverArguments, TheWindowsProtocol) {
    struct Case {
        std::vector<std::string> args;
        SaverMode mode;
        std::uintptr_t window;
        std::string bad;
    };
    const Case cases[] = {
        {{}, SaverMode::settings, 0, ""},
        {{"/s"}, SaverMode::run, 0, ""},
        {{"/S"}, SaverMode::run, 0, ""},
        {{"-s"}, SaverMode::run, 0, ""},
        {{"/p", "1234"}, SaverMode::preview, 1234, ""},
        {{"/P:65552"}, SaverMode::preview, 65552, ""},
        {{"/c"}, SaverMode::settings, 0, ""},
        {{"/c:330"}, SaverMode::settings, 330, ""},
        {{"/C", "330"}, SaverMode::settings, 330, ""},
        {{"/a", "77"}, SaverMode::password, 77, ""},
        {{"/p"}, SaverMode::bad, 0, "/p"},                       // a preview needs its window
        {{"/p:"}, SaverMode::bad, 0, "/p:"},
        {{"/p", "12x"}, SaverMode::bad, 0, "12x"},
        {{"/p", "0"}, SaverMode::bad, 0, "0"},
        {{"/p", "99999999999999999999999"}, SaverMode::bad, 0, "99999999999999999999999"},
        {{"/s:5"}, SaverMode::bad, 0, "/s:5"},                   // nothing after /s
        {{"/s", "5"}, SaverMode::bad, 0, "5"},
        {{"/sx"}, SaverMode::bad, 0, "/sx"},
        {{"/x"}, SaverMode::bad, 0, "/x"},
        {{"s"}, SaverMode::bad, 0, "s"},
        {{"/"}, SaverMode::bad, 0, "/"},
        {{"/p", "12", "extra"}, SaverMode::bad, 0, "extra"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const SaverCommand s = parse_saver_arguments(c.args);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.window, c.window);
        EXPECT_EQ(s.bad_argument, c.bad);
    }
}
// The show thread's sleep: to a deadline, or cut short for good by stop().
TEST(Sleeper, SleepsToPastDeadlinesAndStopsForGood) {
    Sleeper sleeper;
    const auto now = Sleeper::Clock::now();
    EXPECT_TRUE(sleeper.sleep_until(now - std::chrono::seconds(1)));
    EXPECT_TRUE(sleeper.sleep_until(now + std::chrono::milliseconds(1)));
    EXPECT_FALSE(sleeper.stopped());

    // A stop from another thread ends a sleep an hour long, and every sleep
    // after it, until reset.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sleeper.stop();
    });
    EXPECT_FALSE(sleeper.sleep_until(Sleeper::Clock::now() + std::chrono::hours(1)));
    stopper.join();
    EXPECT_TRUE(sleeper.stopped());
    EXPECT_FALSE(sleeper.sleep_until(Sleeper::Clock::now() - std::chrono::seconds(1)));
    sleeper.reset();
    EXPECT_FALSE(sleeper.stopped());
    EXPECT_TRUE(sleeper.sleep_until(Sleeper::Clock::now()));
}
}  // namespace
