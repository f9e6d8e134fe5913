// Scatter of the text strip into a picture, and the smoothing passes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/buffer_support.h"
#include "tests/fresh_show.h"
#include "tests/text_support.h"
#include "text/text.h"
#include "video/random.h"
#include "video/video.h"

namespace {

// The shade a draw gives: 205 + r * 50 / 32768.
int shade_of(int r) { return 205 + r * 50 / 32768; }

struct Point {
    int x, y;
};

void clear_all() {
    clear_textstrip();
    fill_buffer(backbuffer, 0);
}

// Every pixel a different mix of its offset and row.
void fill_pattern(PixelBuffer& b) {
    // The cast wraps the sum at 256. Side by side, pixels in a row differ by 7 modulo 256, so a
    // smoothing pass has something to change almost everywhere.
    for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) b.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / SCREEN_WIDTH);
}

}  // namespace

using ScatterText = FreshShow;
using SmoothBuffer = FreshShow;

TEST_F(ScatterText, MapsDrawsOntoFiftyBrightShades) {
    struct Case {
        int r;
        int shade;
    };
    // These draws sit at the edges of the truncating division: 655 * 50 = 32750 gives 0, 656 * 50
    // = 32800 gives 1, and 32767 gives 49, so 255 is never reached.
    for (const Case c : {Case{0, 205}, Case{655, 205}, Case{656, 206}, Case{32767, 254}}) {
        SCOPED_TRACE(c.r);
        // Find where the sequence yields r, and let one lit pixel take that draw.
        Replay replay;
        // Counts the draws that come before r. After the reset below, the same number is thrown
        // away so that the next draw, the one scatter_text takes, is r itself.
        long before = 0;
        while (replay.next() != c.r) ++before;
        clear_all();
        textstrip->pixels[0] = 255;
        random_reset();
        for (long i = 0; i < before; ++i) random15();
        scatter_text(7, 9, 1, 1, backbuffer);
        EXPECT_EQ(at(backbuffer, 7, 9), c.shade);
    }
}

TEST_F(ScatterText, DrawsInBlockColumnBlockRowStripColumnStripRowOrder) {
    struct Case {
        const char* name;
        std::vector<Point> lit;
        std::int16_t x0, y0, sx, sy;
        std::vector<Point> writes;  // in draw order
    };
    // A lit strip pixel (column, row) writes to x0 + column * sx + i, y0 + row * sy + j. For pixel
    // (2, 1) in 2x3 blocks from (10, 20), the block starts at (14, 23). The whole strip is walked
    // once for each (i, j), so blocks fill in step with each other, not one after another.
    const std::vector<Case> cases = {
        {"two pixels 1x1: column 0 comes first", {{1, 0}, {0, 1}}, 30, 40, 1, 1, {{30, 41}, {31, 40}}},
        {"one pixel 2x3",
         {{2, 1}},
         10,
         20,
         2,
         3,
         {{14, 23}, {14, 24}, {14, 25}, {15, 23}, {15, 24}, {15, 25}}},
        {"three pixels 2x2",
         {{0, 0}, {1, 0}, {0, 1}},
         50,
         60,
         2,
         2,
         {{50, 60}, {50, 62}, {52, 60},    // i 0, j 0
          {50, 61}, {50, 63}, {52, 61},    // i 0, j 1
          {51, 60}, {51, 62}, {53, 60},    // i 1, j 0
          {51, 61}, {51, 63}, {53, 61}}},  // i 1, j 1
        {"last strip column and row",
         {{319, 19}},
         0,
         0,
         1,
         1,
         {{319, 19}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_all();
        // Lit pixels get various nonzero values, such as 64 for column 319 once the cast wraps it
        // to 63. The shades expected below depend only on the draws, so the strip value must not
        // affect them.
        for (const Point& p : c.lit) textstrip->pixels[p.y * SCREEN_WIDTH + p.x] = 1 + static_cast<std::uint8_t>(p.x);
        random_reset();
        scatter_text(c.x0, c.y0, c.sx, c.sy, backbuffer);

        Replay replay;
        PixelBuffer expected{};
        // Each listed point takes the next draw, so a change of order gives the wrong shades even
        // when the same pixels are written.
        for (const Point& w : c.writes) at(&expected, w.x, w.y) = static_cast<std::uint8_t>(shade_of(replay.next()));
        EXPECT_EQ(std::memcmp(expected.pixels, backbuffer->pixels, PIXEL_BUFFER_BYTES), 0);
        // Exactly one draw per written pixel.
        EXPECT_EQ(random15(), replay.next());
    }
}

TEST_F(ScatterText, EmptyStripDrawsNothingAndWritesNothing) {
    clear_all();
    fill_buffer(backbuffer, 33);
    random_reset();
    scatter_text(5, 5, 3, 3, backbuffer);
    Replay replay;
    // The first number of the sequence is still to come, which shows that unlit strip pixels
    // consume no draws.
    EXPECT_EQ(random15(), replay.next());
    for (std::uint8_t p : backbuffer->pixels) ASSERT_EQ(p, 33);
}

TEST_F(ScatterText, BlockPastTheEndOfTheBufferTakesItsDrawButIsNotWritten) {
    // Row 200 lies in the 16-bit offset range but past the 64000 bytes.
    clear_all();
    fill_buffer(backbuffer, 33);
    textstrip->pixels[0] = 1;
    // This pixel lands on row 200, at offset 200 * 320 + 5 = 64005. It comes second because the
    // strip is read down each column, so the visible pixel keeps the first draw.
    textstrip->pixels[1 * SCREEN_WIDTH] = 1;
    random_reset();
    scatter_text(5, 199, 1, 1, backbuffer);
    Replay replay;
    EXPECT_EQ(at(backbuffer, 5, 199), shade_of(replay.next()));
    // Passes over the draw spent on the pixel that was not written.
    replay.next();
    EXPECT_EQ(random15(), replay.next());
    for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i)
        if (i != 199 * SCREEN_WIDTH + 5) {
            ASSERT_EQ(backbuffer->pixels[i], 33) << i;
        }
}

TEST_F(SmoothBuffer, SinglePixelAfterOneAndTwoPasses) {
    constexpr int X = 150, Y = 90;
    struct Case {
        std::int16_t passes;
        int left;  // column of the first table entry
        std::array<std::array<int, 4>, 5> rows;  // rows Y-2 .. Y+2
    };
    // Each pixel becomes the sum of its eight neighbours / 8 - 1, held at 0, in place and column
    // by column from the top. Around the 255, (X-1, Y-1) gives 255 / 8 - 1 = 30, then (X-1, Y)
    // gives (255 + 30) / 8 - 1 = 34. The centre leaves itself out: (30 + 34 + 35 + 39) / 8 - 1 =
    // 16. Results feed later pixels, so the glow trails right and down.
    const Case cases[] = {
        {1, X - 1, {{{0, 2, 4, 0}, {30, 39, 6, 1}, {34, 16, 7, 1}, {35, 10, 3, 0}, {3, 5, 1, 0}}}},
        {2, X - 2, {{{2, 9, 8, 2}, {7, 14, 9, 3}, {12, 16, 8, 2}, {9, 8, 5, 1}, {4, 3, 1, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        fill_buffer(backbuffer, 0);
        at(backbuffer, X, Y) = 255;
        smooth_buffer(backbuffer, c.passes);
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                int expected = 0;
                if (y >= Y - 2 && y <= Y + 2 && x >= c.left && x < c.left + 4)
                    expected = c.rows[y - (Y - 2)][x - c.left];
                ASSERT_EQ(at(backbuffer, x, y), expected) << x - X << "," << y - Y;
            }
    }
}

TEST_F(SmoothBuffer, ZeroStaysZeroAndNoPassesChangeNothing) {
    fill_buffer(backbuffer, 0);
    // On black the darkening step must stop at 0 and not wrap round to 255.
    smooth_buffer(backbuffer, 3);
    EXPECT_TRUE(all_zero(*backbuffer));

    // A varied picture is needed here, since a black one would look unchanged after any number of
    // passes.
    fill_pattern(*backbuffer);
    const PixelBuffer before = *backbuffer;
    smooth_buffer(backbuffer, 0);
    EXPECT_EQ(std::memcmp(before.pixels, backbuffer->pixels, PIXEL_BUFFER_BYTES), 0);
}

TEST_F(SmoothBuffer, BorderIsReadButNeverWritten) {
    fill_pattern(*backbuffer);
    const PixelBuffer before = *backbuffer;
    smooth_buffer(backbuffer, 3);
    int interior_changed = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const bool border = x == 0 || x == SCREEN_WIDTH - 1 || y == 0 || y == SCREEN_HEIGHT - 1;
            if (border)
                ASSERT_EQ(at(*backbuffer, x, y), at(before, x, y)) << x << "," << y;
            else
                interior_changed += at(*backbuffer, x, y) != at(before, x, y);
        }
    // The interior has 318 * 198 = 62964 pixels. The limit is lower because some may end on the
    // value they began with.
    EXPECT_GT(interior_changed, 60000);
}

TEST_F(SmoothBuffer, BrightBorderGlowsIntoTheInterior) {
    // Only the border is lit: the first interior column and row take their
    // light from it, so the border is one of the neighbours summed.
    fill_buffer(backbuffer, 0);
    for (int x = 0; x < SCREEN_WIDTH; ++x) at(backbuffer, x, 0) = 240;
    smooth_buffer(backbuffer, 1);
    // (1,1): neighbours (0,0), (1,0), (2,0) lit: 720 / 8 - 1.
    EXPECT_EQ(at(backbuffer, 1, 1), 89);
    // (1,2) sees the new (1,1) above it: 89 / 8 - 1.
    EXPECT_EQ(at(backbuffer, 1, 2), 10);
    // The glow dies out here: 10 / 8 - 1 = 0. Column 2 adds nothing, as it is still black while
    // column 1 is being smoothed.
    EXPECT_EQ(at(backbuffer, 1, 3), 0);
}
