// Message pages: the tables, composing, the show sequence and the closing scene.
#include <gtest/gtest.h>

#include <vector>

#include "platform/virtual/virtual.h"
#include "tests/buffer_support.h"
#include "tests/fresh_show.h"
#include "tests/text_support.h"
#include "text/font.h"
#include "text/pages.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/random.h"
#include "video/video.h"

namespace {

// What the display showed, frame by frame, while a sink was set.
struct Shown {
    std::vector<std::uint8_t> pixels;
    bool black;
    bool fire;
    std::int64_t count;
};

struct Recorder {
    std::vector<Shown> shown;
    Recorder() {
        const Palette fire = built(build_fire_ramp);
        virtual_set_frame_sink([this, fire](std::int64_t, std::int64_t count, const PixelBuffer& p,
                                            const DacColours& dac) {
            shown.push_back({std::vector<std::uint8_t>(std::begin(p.pixels), std::end(p.pixels)), dac_black(dac),
                             dac_holds(fire, dac), count});
        });
    }
    ~Recorder() { virtual_set_frame_sink(nullptr); }
    // Every change of the screen's content is first shown with a black DAC.
    void expect_changes_only_while_black() const {
        for (std::size_t i = 1; i < shown.size(); ++i)
            if (shown[i].pixels != shown[i - 1].pixels) {
                EXPECT_TRUE(shown[i].black) << "frame record " << i;
            }
    }
};

// A line of text as a page must show it: its top-left corner and text.
struct Expected {
    const char* text;
    int x, y;
};

// Whether b shows text with its top-left corner at (x, y) as 3x3 blocks:
// every block of a glyph's ink all bright shades, every other block of its
// cells all 0.
::testing::AssertionResult shows(const PixelBuffer& b, const Expected& line) {
    for (int i = 0; line.text[i] != '\0'; ++i)
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const bool ink =
                    (font8x8[static_cast<unsigned char>(line.text[i]) * 8 + row] & (0x80 >> column)) != 0;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx) {
                        const int x = line.x + 24 * i + 3 * column + dx, y = line.y + 3 * row + dy;
                        const int v = at(b, x, y);
                        if (ink ? v < 205 || v > 254 : v != 0)
                            return ::testing::AssertionFailure()
                                   << line.text << ": " << v << " at " << x << "," << y << " in character " << i;
                    }
            }
    return ::testing::AssertionSuccess();
}

// Composes each page on a clear back buffer and reads its lines back: the
// lines shown, and nothing else.
void expect_pages_show(const Page* pages, const std::vector<std::vector<Expected>>& want) {
    for (std::size_t p = 0; p < want.size(); ++p) {
        SCOPED_TRACE(::testing::Message() << "page " << p + 1);
        EXPECT_EQ(pages[p].size(), want[p].size());
        fill_buffer(backbuffer, 0);
        compose_page(pages[p]);
        long ink = 0;
        for (const Expected& line : want[p]) {
            EXPECT_TRUE(shows(*backbuffer, line));
            ink += 9 * ink_pixels(line.text);
        }
        EXPECT_EQ(lit_pixels(*backbuffer), ink);
    }
}

}  // namespace

using PageTables = FreshShow;
using ComposePage = FreshShow;
using ShowPage = FreshShow;
using ClosingScene = FreshShow;

TEST_F(PageTables, EachPageShowsItsLinesWhereTheyBelong) {
    expect_pages_show(opening_pages,
                      {
                          {{"VORNEK", 80, 25}, {"PRESENTS", 55, 65}, {"A 64KB", 80, 105}, {"INTRO", 90, 145}},
                          {{"WELL", 100, 25}, {"ACTUALLY", 55, 65}, {"IT'S JUST", 45, 105}, {"34KB", 100, 145}},
                          {{"FOR", 115, 20}, {"BYTEWINTER", 35, 60}, {"XV", 125, 100}, {"CALLED", 80, 140}},
                      });
    expect_pages_show(closing_pages,
                      {
                          {{"HOPE", 100, 25}, {"YOU", 110, 65}, {"ENJOYED", 70, 105}, {"WATCHING", 60, 145}},
                          {{"THIS", 100, 35}, {"LITTLE", 80, 75}, {"INTRO", 90, 115}},
                      });
}

TEST_F(ComposePage, LaysTheLinesInOrderAsThreeByThreeBlocks) {
    const PageLine lines[] = {{"T", 100, 35}, {"'.", 10, 150}};
    fill_buffer(backbuffer, 0);
    random_reset();
    compose_page(lines);

    Replay replay;
    // The first draw belongs to the top-left block of the T's first lit
    // pixel, strip (0, 0): backbuffer (100, 35).
    EXPECT_EQ(at(*backbuffer, 100, 35), 205 + replay.next() * 50 / 32768);
    replay.skip(9 * (ink_pixels("T") + ink_pixels("'.")) - 1);
    EXPECT_EQ(random15(), replay.next());

    // Shades only inside the two lines' areas, 24 rows high, 24 columns a character.
    long lit = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const int v = at(*backbuffer, x, y);
            if (v == 0) continue;
            ++lit;
            const bool in_t = x >= 100 && x < 124 && y >= 35 && y < 59;
            const bool in_marks = x >= 10 && x < 58 && y >= 150 && y < 174;
            EXPECT_TRUE(in_t || in_marks) << x << "," << y;
            EXPECT_GE(v, 205);
            EXPECT_LE(v, 254);
        }
    EXPECT_EQ(lit, 9 * (ink_pixels("T") + ink_pixels("'.")));
}

TEST_F(ShowPage, CopiesWhileBlackFadesInHoldsAndFadesOut) {
    // A single 255 comes out of the two smoothing passes as a known patch.
    constexpr int X = 160, Y = 100;
    const int patch[5][4] = {{2, 9, 8, 2}, {7, 14, 9, 3}, {12, 16, 8, 2}, {9, 8, 5, 1}, {4, 3, 1, 0}};
    set_black_palette();
    fill_buffer(screen, 0);
    fill_buffer(backbuffer, 0);
    at(backbuffer, X, Y) = 255;
    random_reset();
    {
        Recorder rec;
        show_page();
        rec.expect_changes_only_while_black();
        std::int64_t lit = 0;
        for (const Shown& s : rec.shown) lit += s.fire ? s.count : 0;
        EXPECT_GE(lit, 105);  // 1500 ms at 70 frames a second, and the last fade step
        EXPECT_LE(lit, 110);
        ASSERT_FALSE(rec.shown.empty());
        EXPECT_TRUE(rec.shown.back().black);
    }
    EXPECT_TRUE(all_zero(*backbuffer));
    EXPECT_TRUE(dac_black());
    Replay replay;
    EXPECT_EQ(random15(), replay.next()) << "show_page draws no numbers";
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            int expected = 0;
            if (y >= Y - 2 && y <= Y + 2 && x >= X - 2 && x <= X + 1) expected = patch[y - (Y - 2)][x - (X - 2)];
            ASSERT_EQ(at(*screen, x, y), expected) << x << "," << y;
        }
}

TEST_F(ClosingScene, FadesOutThenShowsFourLinesThenThree) {
    // The previous scene left a lit blue picture and a dirty back buffer.
    Palette blue;
    build_blue_ramp(blue);
    fill_buffer(screen, 200);
    upload_palette(blue);
    fill_buffer(backbuffer, 7);
    random_reset();
    std::vector<std::vector<std::uint8_t>> pages;
    {
        Recorder rec;
        closing_scene();
        rec.expect_changes_only_while_black();
        for (const Shown& s : rec.shown)
            if (s.fire && (pages.empty() || pages.back() != s.pixels)) pages.push_back(s.pixels);
        EXPECT_FALSE(rec.shown.front().black) << "the old picture fades out first";
        EXPECT_TRUE(rec.shown.back().black);
    }
    ASSERT_EQ(pages.size(), 2u);
    // Page 1 has a fourth line at rows 145..168; page 2 ends with INTRO at 115..138.
    auto lit_rows = [](const std::vector<std::uint8_t>& p, int from, int to) {
        long n = 0;
        for (int i = from * SCREEN_WIDTH; i < to * SCREEN_WIDTH; ++i) n += p[static_cast<std::size_t>(i)] >= 100;
        return n;
    };
    EXPECT_GT(lit_rows(pages[0], 145, 169), 1000);
    EXPECT_EQ(lit_rows(pages[1], 145, 169), 0);
    EXPECT_GT(lit_rows(pages[1], 115, 139), 1000);
    // Nothing of the old back buffer survives above the first lines.
    for (const auto& p : pages)
        for (int i = 0; i < 20 * SCREEN_WIDTH; ++i) ASSERT_EQ(p[static_cast<std::size_t>(i)], 0) << "offset " << i;

    EXPECT_TRUE(all_zero(*backbuffer));
    EXPECT_TRUE(dac_black());
    EXPECT_EQ(std::vector<std::uint8_t>(std::begin(screen->pixels), std::end(screen->pixels)), pages[1]);
    long draws = 0;
    for (const Page& page : closing_pages)
        for (const PageLine& line : page) draws += 9 * ink_pixels(line.text);
    Replay replay;
    replay.skip(draws);
    EXPECT_EQ(random15(), replay.next());
}
