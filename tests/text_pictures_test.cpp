// The message pictures: noise, smoothing, enlarged lines, smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/buffer_support.h"
#include "tests/fresh_show.h"
#include "tests/text_support.h"
#include "text/font.h"
#include "text/pictures.h"
#include "video/random.h"
#include "video/video.h"

namespace {

struct Line {
    const char* text;
    int x, y;  // top-left corner of the enlarged text
};

// What each picture must show: its lines of text as sx x sy blocks over
// noise of 0..noise_scale-1, three smoothing passes in all.
struct MessagePicture {
    const char* name;
    void (*make)();
    int noise_scale;
    int sx, sy;
    std::vector<Line> lines;
    friend void PrintTo(const MessagePicture& p, std::ostream* os) { *os << p.name; }
};

const MessagePicture pictures[] = {
    {"greetings",
     make_greetings_picture,
     200,
     2,
     2,
     {{"GREETS TO", 80, 15},
      {"ALL VISITORS AT", 40, 35},
      {"BYTEWINTER XV.", 45, 55},
      {"ZORVAL", 100, 75},
      {"KELPWIRE", 85, 95},
      {"DRAVEL", 100, 115},
      {"AND ALL OTHER", 45, 135},
      {"DEMOGROUPS", 70, 155},
      {"AROUND THE WORLD", 30, 175}}},
    {"first_intro",
     make_first_intro_picture,
     256,
     3,
     5,
     {{"THIS IS MY", 40, 20}, {"FIRST INTRO", 30, 60}, {"EVER SO DONT", 20, 100}, {"FALL ASLEEP", 30, 140}}},
    {"see_you", make_see_you_picture, 256, 5, 5, {{"SEE YOU", 20, 20}, {"NEXT AT", 20, 80}, {"BYTE 16", 20, 140}}},
};

bool glyph_ink(char ch, int row, int column) {
    return (font8x8[static_cast<unsigned char>(ch) * 8 + row] & (0x80 >> column)) != 0;
}

// Mean picture values over a cell's ink blocks and over its blank blocks.
struct Contrast {
    double ink, blank;
};

// The contrast of character cell i of line under the blocks that glyph would
// have there, with the line placed ox, oy off its own position.
Contrast character_contrast(const MessagePicture& p, const Line& line, int i, int ox, int oy, char glyph) {
    long ink = 0, ink_n = 0, blank = 0, blank_n = 0;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const int bx = line.x + ox + (8 * i + column) * p.sx, by = line.y + oy + row * p.sy;
            const bool lit = glyph_ink(glyph, row, column);
            for (int dy = 0; dy < p.sy; ++dy)
                for (int dx = 0; dx < p.sx; ++dx) {
                    const int v = at(*picture, bx + dx, by + dy);
                    (lit ? ink : blank) += v;
                    ++(lit ? ink_n : blank_n);
                }
        }
    return {ink_n == 0 ? 0.0 : static_cast<double>(ink) / static_cast<double>(ink_n),
            static_cast<double>(blank) / static_cast<double>(blank_n)};
}

// The same over a whole line: the ink's mean less the blank's.
double line_contrast(const MessagePicture& p, const Line& line, int ox, int oy) {
    double ink = 0, blank = 0;
    int characters = 0;
    for (int i = 0; line.text[i] != '\0'; ++i) {
        if (line.text[i] == ' ') continue;
        const Contrast c = character_contrast(p, line, i, ox, oy, line.text[i]);
        ink += c.ink, blank += c.blank, ++characters;
    }
    return (ink - blank) / characters;
}

// Each test starts from the picture made from a fresh show: a cleared
// buffer and the initial random state.
class MessagePictures : public FreshShowWithParam<MessagePicture> {
protected:
    void SetUp() override {
        FreshShow::SetUp();
        GetParam().make();
    }

    // Pixels at least 3 from every line's blocks and 4 from the picture's
    // edge: smoothed noise alone.
    static bool background(const MessagePicture& p, int x, int y) {
        if (x < 4 || x >= SCREEN_WIDTH - 4 || y < 4 || y >= SCREEN_HEIGHT - 4) return false;
        for (const Line& line : p.lines) {
            const int width = 8 * static_cast<int>(std::strlen(line.text)) * p.sx;
            if (x > line.x - 4 && x < line.x + width + 3 && y > line.y - 4 && y < line.y + 8 * p.sy + 3) return false;
        }
        return true;
    }
};

}  // namespace

TEST_P(MessagePictures, DrawNoiseThenOneNumberPerBlockPixel) {
    const MessagePicture& p = GetParam();
    long draws = (SCREEN_WIDTH - 2) * (SCREEN_HEIGHT - 2);
    for (const Line& line : p.lines) draws += p.sx * p.sy * ink_pixels(line.text);
    Replay replay;
    replay.skip(draws);
    EXPECT_EQ(random15(), replay.next());
}

TEST_P(MessagePictures, KeepTheFrameTheCallerLeft) {
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (x == 0 || x == SCREEN_WIDTH - 1 || y == 0 || y == SCREEN_HEIGHT - 1) {
                ASSERT_EQ(at(*picture, x, y), 0) << x << "," << y;
            }
}

TEST_P(MessagePictures, EveryCharacterShowsItsInkWhereItsLineBelongs) {
    // The blocks enter at 205..254 over noise averaging (N - 1) / 2; the
    // smoothing blurs their edges but keeps each character's strokes well
    // above the gaps between them, so a line out of place, a wrong text or
    // a wrong block size leaves some character without that contrast.
    const MessagePicture& p = GetParam();
    for (const Line& line : p.lines) {
        for (int i = 0; line.text[i] != '\0'; ++i) {
            if (line.text[i] == ' ') continue;
            const Contrast c = character_contrast(p, line, i, 0, 0, line.text[i]);
            EXPECT_GE(c.ink, 160.0) << line.text << " character " << i;
            EXPECT_GE(c.ink - c.blank, 40.0) << line.text << " character " << i;
            // It reads as itself: no other glyph of the font fits its cell as well.
            for (char other = '!'; other <= 'Z'; ++other) {
                if (other == line.text[i]) continue;
                const Contrast o = character_contrast(p, line, i, 0, 0, other);
                EXPECT_GT(c.ink - c.blank, o.ink - o.blank) << line.text << " character " << i << " reads as " << other;
            }
        }
        // And the line is sharpest where it belongs: placed up to two pixels
        // off in any direction, its strokes would show less contrast.
        const double own = line_contrast(p, line, 0, 0);
        for (int oy = -2; oy <= 2; ++oy)
            for (int ox = -2; ox <= 2; ++ox)
                if (ox != 0 || oy != 0) {
                    EXPECT_GT(own, line_contrast(p, line, ox, oy)) << line.text << " off " << ox << "," << oy;
                }
    }
}

TEST_P(MessagePictures, AwayFromTheTextLiesSmoothedNoiseLaidColumnByColumn) {
    const MessagePicture& p = GetParam();
    // The noise as drawn: the generator's draws scaled to 0..N-1, filling
    // the interior column by column, each column from the top.
    std::vector<int> noise(PIXEL_BUFFER_BYTES, 0);
    Replay replay;
    for (int x = 1; x < SCREEN_WIDTH - 1; ++x)
        for (int y = 1; y < SCREEN_HEIGHT - 1; ++y)
            noise[y * SCREEN_WIDTH + x] = replay.next() * p.noise_scale / 32768;

    double sum = 0, local_sum = 0, sum_sq = 0, local_sq = 0, cross = 0;
    long n = 0;
    int lowest = 255, highest = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            if (!background(p, x, y)) continue;
            const int v = at(*picture, x, y);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            // The noise's mean over the 5 x 5 pixels around.
            double local = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) local += noise[(y + dy) * SCREEN_WIDTH + x + dx];
            local /= 25;
            sum += v, local_sum += local, sum_sq += static_cast<double>(v) * v, local_sq += local * local, cross += v * local;
            ++n;
        }
    ASSERT_GT(n, 10000);
    const double mean = sum / static_cast<double>(n), local_mean = local_sum / static_cast<double>(n);
    const double covariance = cross / static_cast<double>(n) - mean * local_mean;
    const double correlation = covariance / std::sqrt((sum_sq / static_cast<double>(n) - mean * mean) *
                                                      (local_sq / static_cast<double>(n) - local_mean * local_mean));
    // Each smoothing pass loses on average 7/16 to the division's floor and
    // 1 to the darkening, and half of the eight samples (the column to the
    // left and the pixel above) already carry this pass's loss: L = 23/16 +
    // L/2, so L = 23/8 a pass, three passes in all.
    EXPECT_NEAR(mean, (p.noise_scale - 1) / 2.0 - 3 * 23.0 / 8.0, 2.0);
    // Smoothed: neither the raw extremes 0 and N - 1 nor a bright block.
    EXPECT_GT(lowest, 40);
    EXPECT_LT(highest, 180);
    // A local average of the noise as laid; noise laid row by row would not
    // correlate at all.
    EXPECT_GT(correlation, 0.7);
}

TEST_P(MessagePictures, LeaveTheLastLineInTheTextStrip) {
    const char* last = GetParam().lines.back().text;
    const int length = static_cast<int>(std::strlen(last));
    for (int y = 0; y < TEXT_STRIP_ROWS; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const bool ink = y < 8 && x < 8 * length && glyph_ink(last[x / 8], y, x % 8);
            ASSERT_EQ(textstrip->pixels[y * SCREEN_WIDTH + x], ink ? 255 : 0) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Pictures, MessagePictures, ::testing::ValuesIn(pictures),
                         [](const ::testing::TestParamInfo<MessagePicture>& p) { return std::string(p.param.name); });
