// The tick clock, the scene clock rule, the waits and the random generator.
#include <gtest/gtest.h>

#include "tests/timeline_support.h"

using Random = FreshShow;

TEST_F(Random, FirstValuesFromTheInitialState) {
    const int expected[] = {346, 130, 10982, 1090, 11656, 7117};
    for (int v : expected) EXPECT_EQ(random15(), v);
    random_reset();
    EXPECT_EQ(random15(), 346);
}

TEST_F(Random, ScalingTruncates) {
    EXPECT_EQ(205 + random_scaled(0, 50), 205);
    EXPECT_EQ(205 + random_scaled(655, 50), 205);
    EXPECT_EQ(205 + random_scaled(656, 50), 206);
    EXPECT_EQ(205 + random_scaled(32767, 50), 254);
}

TEST(Conversion, TruncatesTowardZero) {
    EXPECT_EQ(trunc_to_int(extended(-0.9)), 0);
    EXPECT_EQ(trunc_to_int(extended(319.99)), 319);
    EXPECT_EQ(trunc_to_int(extended(-2.7)), -2);
    EXPECT_EQ(trunc_to_int(extended(2.7)), 2);
}

struct ClockCase {
    float duration;
    std::int32_t last_running;  // the largest tick difference that still runs a frame
};

class SceneClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SceneClock, EndsAtTheFirstReachingDifference) {
    const auto [duration, last] = GetParam();
    const std::int32_t start = 1000;
    EXPECT_FALSE(scene_time_up(start, start + last, duration));
    EXPECT_TRUE(scene_time_up(start, start + last + 1, duration));
    // The first test uses now = 0, so the first frame runs whatever start is.
    EXPECT_FALSE(scene_time_up(start, 0, duration));
    EXPECT_FALSE(scene_time_up(2'000'000'000, 0, duration));
}

INSTANTIATE_TEST_SUITE_P(Durations, SceneClock,
                         ::testing::Values(ClockCase{18.0f, 327}, ClockCase{28.0f, 509}, ClockCase{30.0f, 545},
                                           ClockCase{25.0f, 454}),
                         [](const ::testing::TestParamInfo<ClockCase>& c) {
                             return std::to_string(static_cast<int>(c.param.duration)) + "s";
                         });

using Clock = TimelineTest;

TEST_F(Clock, TicksRiseAbout18Point2065ASecond) {
    EXPECT_EQ(clock_ticks(), 0);
    wait_ms(1000);
    EXPECT_EQ(clock_ticks(), 18);  // 18.2065 truncated
    EXPECT_EQ(frames_recorded(), 70);
    timeline_advance(60 * 70000 - 70000);
    EXPECT_EQ(clock_ticks(), 1092);  // one minute: 1092.39
    timeline_advance(86400LL * 70000 - 60 * 70000);
    EXPECT_EQ(clock_ticks(), 1573040);  // one day, with no midnight reset
}

TEST_F(Clock, WaitsMoveTimeAndShowTheFramesTheyPass) {
    wait_ms(10);
    EXPECT_EQ(timeline_now(), 700);
    EXPECT_TRUE(runs.empty());  // no refresh passed yet
    wait_retrace();
    EXPECT_EQ(timeline_now(), 1000);
    wait_retrace();  // on a boundary: waits for the next one
    EXPECT_EQ(timeline_now(), 2000);
    wait_ms(1500);  // a page hold
    EXPECT_EQ(timeline_now(), 107000);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].first, 3);
    EXPECT_EQ(runs[2].count, 105);
    EXPECT_EQ(timeline_frames_shown(), 107);
}

TEST_F(Clock, AFadeStepFromAnywhereInARefreshEndsOnTheNextBoundaryButOne) {
    timeline_advance(250);
    wait_ms(50);
    wait_retrace();
    EXPECT_EQ(timeline_now(), 4000);  // 250 + 3500 = 3750, then the boundary at 4000
    timeline_advance(600);            // 4600
    wait_ms(50);                      // 8100
    wait_retrace();
    EXPECT_EQ(timeline_now(), 9000);
}
