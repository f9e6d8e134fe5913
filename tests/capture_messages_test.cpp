// What the capture tool says: messages made safe for a terminal, rates and
// the time left, in process.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/messages.h"

namespace {

TEST(CaptureMessages, ControlCharactersAndBrokenUtf8AreWrittenOut) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"out.mkv", "out.mkv"},
        {"a\nb.mkv", "a\\nb.mkv"},
        {"\r\t", "\\r\\t"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        // Printable UTF-8 of two, three and four bytes stays, a no-break space among them.
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\xbe \xf0\x9f\x8c\x99 \xc2\xa0.", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\xbe \xf0\x9f\x8c\x99 \xc2\xa0."},
        // C1 controls, as UTF-8 (U+009B is CSI) and as lone bytes.
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"\xc2\x80", "\\xc2\\x80"},
        {"\x9b" "31m", "\\x9b31m"},
        // Not UTF-8: bytes that never occur, overlong forms, a surrogate,
        // beyond U+10FFFF, a sequence cut short at the end and in the middle.
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xe2\x98", "\\xe2\\x98"},
        {"\xe2\x98x", "\\xe2\\x98x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

TEST(CaptureMessages, RatesAsFfmpegTakesThem) {
    EXPECT_EQ(rate_text({70, 1}), "70");
    EXPECT_EQ(rate_text({25, 2}), "25/2");
    EXPECT_EQ(rate_text({30000, 1001}), "30000/1001");
}

TEST(CaptureMessages, MinutesAndSecondsRoundedUp) {
    const std::pair<double, std::string> cases[] = {
        {0, "0:00"},    {0.2, "0:01"},    {59, "0:59"},       {59.5, "1:00"},       {101, "1:41"},
        {3599, "59:59"}, {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"}, {-3, "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(minutes_seconds(seconds), text);
    }
}

TEST(CaptureMessages, TimeLeftFollowsTheRecentRate) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, std::int64_t>> readings;  // seconds, frames written
        std::int64_t total;
        double left;  // worked out by hand; -1: not said
    } cases[] = {
        {"no readings yet", {}, 1000, -1},
        {"under a second of readings", {{0, 0}, {0.5, 50}}, 1000, -1},
        {"one second at 100 a second", {{0, 0}, {1, 100}}, 1000, 9},
        {"no frames in the window", {{0, 0}, {2, 0}}, 1000, -1},
        {"all written, however early", {{0, 0}, {0.1, 10}}, 10, 0},
        // Five slow seconds at 10 a second, then two at 100: the rate is
        // taken from 2 s on, (250 - 20) / 5 = 46 a second, for 750 frames.
        {"a slow start is forgotten",
         {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 150}, {7, 250}},
         1000,
         750.0 / 46},
        // Readings 0.5 s apart: at 6.5 s the oldest kept is that of 1.5 s.
        {"half-second readings",
         {{0, 0}, {0.5, 5}, {1, 10}, {1.5, 15}, {2, 20}, {2.5, 25}, {3, 30}, {3.5, 35}, {4, 40}, {4.5, 45}, {5, 50},
          {5.5, 55}, {6, 60}, {6.5, 165}},
         1165,
         1000 / (150.0 / 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeLeft estimate;
        for (const auto& [seconds, frames] : c.readings) estimate.add(seconds, frames);
        EXPECT_DOUBLE_EQ(estimate.left(c.total), c.left);
    }
}

}  // namespace
