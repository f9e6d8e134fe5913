// Glyphs and lines of text into a buffer of screen-wide rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/buffer_support.h"
#include "tests/fresh_show.h"
#include "text/font.h"
#include "text/text.h"

namespace {
// A strip-sized buffer of screen-wide rows.
constexpr int ROW = SCREEN_WIDTH;
constexpr int ROWS = TEXT_STRIP_ROWS;

// The cast keeps the index from going negative where char is signed. Column 0 is bit 7, so column
// 3 tests 0x80 >> 3, which is 0x10.
bool ink(char ch, int r, int c) { return (font8x8[static_cast<unsigned char>(ch) * 8 + r] & (0x80 >> c)) != 0; }
}  // namespace

TEST(DrawGlyph, PutsBitSevenAtTheLeftOfTheCell) {
    // 'L': a two-pixel upright in columns 0..1 of rows 0..6 and a foot along row 6.
    std::vector<std::uint8_t> dest(ROW * ROWS, 0);
    draw_glyph('L', 10, 5, 200, 0, dest.data());
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < ROW; ++x) {
            // Glyph row r lands on y = 5 + r, so rows 0..6 of the upright become y 5..11.
            const bool upright = (x == 10 || x == 11) && y >= 5 && y <= 11;
            const bool foot = x >= 10 && x <= 16 && y == 11;
            EXPECT_EQ(dest[y * ROW + x], upright || foot ? 200 : 0) << x << "," << y;
        }
}

TEST(DrawGlyph, OpaqueRewritesTheCellTransparentOnlyTheInk) {
    // Background 0 paints the blank pixels of the cell. Both 1 and -1 must leave them alone, so
    // the sign of a nonzero value makes no difference.
    for (std::int16_t background : {0, 1, -1}) {
        // The fill of 9 differs from the ink (77) and from the background (0), so an untouched
        // pixel cannot pass for a written one.
        std::vector<std::uint8_t> dest(ROW * ROWS, 9);
        draw_glyph('K', 100, 3, 77, background, dest.data());
        for (int y = 0; y < ROWS; ++y)
            for (int x = 0; x < ROW; ++x) {
                const bool in_cell = x >= 100 && x < 108 && y >= 3 && y < 11;
                int expected = 9;
                if (in_cell && ink('K', y - 3, x - 100))
                    expected = 77;
                else if (in_cell && background == 0)
                    expected = 0;
                ASSERT_EQ(dest[y * ROW + x], expected) << "background " << background << " at " << x << "," << y;
            }
    }
}

TEST(DrawText, EmptyTextAndTransparentSpaceChangeNothing) {
    std::vector<std::uint8_t> dest(ROW * ROWS, 9);
    const std::vector<std::uint8_t> before = dest;
    // Even with an opaque background nothing is written, because empty text has no cells.
    draw_text("", 0, 0, 255, 0, dest.data());
    draw_text("   ", 0, 0, 255, 1, dest.data());
    draw_glyph(' ', 40, 8, 255, 1, dest.data());
    EXPECT_EQ(dest, before);
}

TEST(DrawText, CellsFollowEightColumnsApart) {
    const char* text = "A 64KB";
    std::vector<std::uint8_t> dest(ROW * ROWS, 9);
    draw_text(text, 0, 0, 255, 0, dest.data());
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < ROW; ++x) {
            int expected = 9;
            // Six characters cover 48 columns. Column 17, for example, is column 1 of text[2], the
            // '6'. The opaque space in columns 8..15 turns the 9s there into 0.
            if (x < 48 && y < 8) expected = ink(text[x / 8], y, x % 8) ? 255 : 0;
            ASSERT_EQ(dest[y * ROW + x], expected) << x << "," << y;
        }
}

using ClearTextstrip = FreshShow;

TEST_F(ClearTextstrip, ZeroesAllTwentyRows) {
    // A nonzero fill first, so that rows left uncleared would show.
    std::memset(textstrip->pixels, 0xAB, sizeof textstrip->pixels);
    clear_textstrip();
    EXPECT_TRUE(all_zero(*textstrip));
}
