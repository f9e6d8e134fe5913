// The capture tool's progress line, in process: the forms it takes as the
// terminal narrows, the bar and the counts.
#include <gtest/gtest.h>

#include <string>

#include "capture/progress.h"

namespace {

TEST(CaptureProgress, EachWidthGetsTheWidestFormThatFits) {
    // Half of 100 frames at twice real time with 65 s left. The forms are
    // 72, 50, 35, 22, 14 and 4 characters wide, and the last column stays free.
    const std::string full = " 50% [############............] 50/100 frames  2.0x real time  1:05 left";
    const std::string short_bar = " 50% [######......] 50/100 frames  2.0x  1:05 left";
    const std::string no_bar = " 50% 50/100 frames  2.0x  1:05 left";
    const std::string counts = " 50% 50/100  1:05 left";
    const std::string left = " 50% 1:05 left";
    struct Case {
        int columns;
        std::string line;
    } cases[] = {
        {200, full}, {80, full},         {73, full},   {72, short_bar}, {51, short_bar}, {50, no_bar},
        {36, no_bar}, {35, counts},      {23, counts}, {22, left},      {15, left},      {14, " 50%"},
        {5, " 50%"}, {4, " 50"},         {2, " "},     {1, " "},        {0, " "},        {-3, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(progress_line(0.5, 50, 100, 2.0, 65, c.columns), c.line);
    }
}

TEST(CaptureProgress, ShareCountsSpeedAndTimeLeft) {
    struct Case {
        double share;
        long long frames, total;
        double speed, left;
        std::string line;
    } cases[] = {
        // Nothing known yet: no time left.
        {0, 0, 7000, 0, -1, "  0% [........................] 0/7000 frames  0.0x real time  -:-- left"},
        // 23.976 of 24 bar steps is 23; 99.9 % is 99.
        {0.999, 999, 1000, 12.25, 0.2, " 99% [#######################.] 999/1000 frames  12.2x real time  0:01 left"},
        {1, 35, 35, 3.06, 0, "100% [########################] 35/35 frames  3.1x real time  0:00 left"},
        // From an hour, hours too.
        {0.25, 1, 4, 0.5, 3600, " 25% [######..................] 1/4 frames  0.5x real time  1:00:00 left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress_line(c.share, c.frames, c.total, c.speed, c.left, 120), c.line);
    }
}

}  // namespace
