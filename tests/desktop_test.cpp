// What the desktop players share apart from drawing: where the picture goes
// in a window, and how the Windows programs read their command lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/controls.h"
#include "platform/desktop/geometry.h"
#include "platform/desktop/sleeper.h"
#include "platform/desktop/timeline_bar.h"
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

// 70 frames a second; frame k is on show from (k - 1) / 70 s, and the show
// has 16617 frames (to 3:57.386).
TEST(PlayerArguments, StartCompoAndDisplay) {
    struct Case {
        std::vector<std::string> args;
        PlayerAction action;
        std::int64_t start_frame;
        bool compo;
        int display;
        std::string bad, problem;
    };
    const Case cases[] = {
        {{"--start", "1:00"}, PlayerAction::play, 4201, false, 0, "", ""},
        {{"--start", "12.5", "--compo"}, PlayerAction::play, 876, true, 0, "", ""},
        {{"--display", "2", "--start", "1m30s"}, PlayerAction::play, 6301, false, 2, "", ""},
        {{"--start", "3:57.37"}, PlayerAction::play, 16616, false, 0, "", ""},
        {{"--display", "12"}, PlayerAction::play, 1, false, 12, "", ""},
        {{"--start", "3:57.4"}, PlayerAction::bad, 1, false, 0, "3:57.4", "the show is over by then:"},
        {{"--start", "1:60"}, PlayerAction::bad, 1, false, 0, "1:60", "not a show time:"},
        {{"--start"}, PlayerAction::bad, 1, false, 0, "--start", "no value after"},
        {{"--display", "0"}, PlayerAction::bad, 1, false, 0, "0", "not a display number:"},
        {{"--display", "100"}, PlayerAction::bad, 1, false, 0, "100", "not a display number:"},
        {{"--display", "x"}, PlayerAction::bad, 1, false, 0, "x", "not a display number:"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const PlayerCommand p = parse_player_arguments(c.args);
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.start_frame, c.start_frame);
        EXPECT_EQ(p.compo, c.compo);
        EXPECT_EQ(p.display, c.display);
        EXPECT_EQ(p.bad_argument, c.bad);
        EXPECT_EQ(p.problem, c.problem);
    }
}

// The capture tool's spellings of a show time, in microseconds.
TEST(ShowTime, SecondsClockAndUnits) {
    struct Case {
        const char* text;
        std::int64_t us;  // -1: not a show time
    };
    const Case cases[] = {
        {"12.5", 12500000},      {"0", 0},                  {".5", 500000},          {"90", 90000000},
        {"1:30", 90000000},      {"01:02:03.25", 3723250000}, {"2:05.000001", 125000001},
        {"90s", 90000000},       {"1500ms", 1500000},       {"1m30s", 90000000},     {"1h2m", 3720000000},
        {"1h2m3.5s", 3723500000}, {"0.25s", 250000},        {"99:59:59.999999", 359999999999},
        {"100:00:00", -1},       {"1:60", -1},              {"1:2:3:4", -1},         {"5.", -1},
        {"", -1},                {"1m70s", -1},             {"1s2m", -1},            {"1m500ms", -1},
        {"1.5m", -1},            {"12.3456789", -1},        {"-1", -1},              {"1:0x", -1},
        {"abc", -1},             {"1.5:00", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto us = parse_show_time(c.text);
        EXPECT_EQ(us.value_or(-1), c.us);
    }
}

// The frames the keys and the timeline bar move to, within the show.
TEST(PlayerControls, KeysAndTheBarMoveToFramesWithinTheShow) {
    EXPECT_EQ(frame_at_time(0), 1);
    EXPECT_EQ(frame_at_time(14285), 1);  // 1/70 s is 14285.7 us
    EXPECT_EQ(frame_at_time(14286), 2);
    EXPECT_EQ(frame_at_time(60000000), 4201);
    EXPECT_EQ(frame_moved_by(4201, 5), 4551);
    EXPECT_EQ(frame_moved_by(4201, -10), 3501);
    EXPECT_EQ(frame_moved_by(100, -5), 1);
    EXPECT_EQ(frame_moved_by(16600, 10), 16617);
    // A tenth n starts at n * 16617 / 10, whole frames, plus one.
    const std::int64_t tenths[10] = {1, 1662, 3324, 4986, 6647, 8309, 9971, 11632, 13294, 14956};
    for (int n = 0; n < 10; ++n) EXPECT_EQ(tenth_frame(n), tenths[n]) << n;
    // The bar covers rows 186 to 199; its track runs over columns 32 to 295.
    EXPECT_EQ(timeline_bar_frame_at(160, 185.9), 0);
    EXPECT_EQ(timeline_bar_frame_at(0, 190), 1);
    EXPECT_EQ(timeline_bar_frame_at(32, 199.5), 1);
    EXPECT_EQ(timeline_bar_frame_at(164, 186), 8309);  // half way: 1 + 16616 / 2
    EXPECT_EQ(timeline_bar_frame_at(296, 190), 16617);
    EXPECT_EQ(timeline_bar_frame_at(319.9, 190), 16617);
    char text[5];
    clock_text(1, text);
    EXPECT_STREQ(text, "0:00");
    clock_text(4201, text);
    EXPECT_STREQ(text, "1:00");
    clock_text(16617, text);
    EXPECT_STREQ(text, "3:57");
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
