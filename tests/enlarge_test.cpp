// The window player's CPU enlargement against its straightforward two-pass
// reference (tests/reference/enlarge.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <random>
#include <vector>

#include "platform/desktop/enlarge.h"
#include "tests/reference/enlarge.h"

namespace {
std::vector<std::uint32_t> random_picture(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
    for (auto& c : p) c = 0xFF000000u | (random() & 0xFFFFFFu);
    return p;
}

std::vector<std::uint32_t> enlarge(const std::vector<std::uint32_t>& src, int sw, int sh, int w, int h, int pitch) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * h, 0x12345678u);
    Enlarger e;
    e.draw(src.data(), sw, sh, out.data(), pitch, w, h);
    return out;
}

TEST(Enlarge, MatchesTheTwoPassReferenceAtEverySize) {
    const auto src = random_picture(320, 200, 1);
    struct Size {
        int w, h;
    };
    // Whole on both axes, whole across only (the default 1280x960 window),
    // whole down only, neither, smaller than the picture, one pixel, 4K.
    for (const Size s : {Size{960, 600}, Size{1280, 960}, Size{1000, 800}, Size{666, 500}, Size{641, 481},
                         Size{100, 75}, Size{1, 1}, Size{2880, 2160}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const auto expected = enlarge_reference(src, 320, 200, s.w, s.h);
        const int pitch = s.w + 3;
        const auto got = enlarge(src, 320, 200, s.w, s.h, pitch);
        int wrong = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                wrong +=
                    got[static_cast<std::size_t>(y) * pitch + x] != expected[static_cast<std::size_t>(y) * s.w + x];
        EXPECT_EQ(wrong, 0);
        // Nothing is written beyond each row.
        for (int y = 0; y < s.h; ++y)
            for (int x = s.w; x < pitch; ++x) ASSERT_EQ(got[static_cast<std::size_t>(y) * pitch + x], 0x12345678u);
    }
}

TEST(Enlarge, WholeScalesGiveEqualBlocksForEqualPixels) {
    // A 4x3 picture at 3 x 2: every source pixel is a 3 x 2 block of itself.
    const std::vector<std::uint32_t> src = {0xFF000000, 0xFFFFFFFF, 0xFF102030, 0xFF405060,  //
                                            0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080,  //
                                            0xFF010203, 0xFFFEFDFC, 0xFF7F7F7F, 0xFF000001};
    const auto got = enlarge(src, 4, 3, 12, 6, 12);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(got[y * 12 + x], src[(y / 2) * 4 + x / 3]) << x << ", " << y;

    // 320 wide at 1280: whole across, so each row of the output consists of
    // blocks of 4 equal pixels, whatever the rows blend.
    const auto picture = random_picture(320, 200, 2);
    const auto wide = enlarge(picture, 320, 200, 1280, 960, 1280);
    int broken = 0;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x) broken += wide[y * 1280 + x] != wide[y * 1280 + x / 4 * 4];
    EXPECT_EQ(broken, 0);
}

TEST(Enlarge, RedrawsExactlyTheRowsThatChanged) {
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{1280, 960}, Size{1000, 750}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const auto before = random_picture(320, 200, 3);
        auto after = before;
        const auto fresh = random_picture(320, 200, 4);
        // The top row, two rows in the middle and a few pixels of the last.
        for (int y : {0, 99, 100})
            for (int x = 0; x < 320; ++x) after[y * 320 + x] = fresh[y * 320 + x];
        for (int x = 5; x < 9; ++x) after[199 * 320 + x] = fresh[199 * 320 + x];

        std::vector<std::uint32_t> out(static_cast<std::size_t>(s.w) * s.h);
        Enlarger e;
        const std::vector<RowSpan> first = e.draw(before.data(), 320, 200, out.data(), s.w, s.w, s.h);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].first, 0);
        EXPECT_EQ(first[0].end, s.h);

        const std::vector<RowSpan> second = e.draw(after.data(), 320, 200, out.data(), s.w, s.w, s.h);
        EXPECT_EQ(out, enlarge_reference(after, 320, 200, s.w, s.h));
        // The rows drawn are the rows that differ between the two pictures.
        const auto a = enlarge_reference(before, 320, 200, s.w, s.h);
        const auto b = enlarge_reference(after, 320, 200, s.w, s.h);
        std::vector<bool> expected(static_cast<std::size_t>(s.h)), drawn(static_cast<std::size_t>(s.h));
        for (int y = 0; y < s.h; ++y)
            expected[static_cast<std::size_t>(y)] =
                !std::equal(a.begin() + y * s.w, a.begin() + (y + 1) * s.w, b.begin() + y * s.w);
        for (const RowSpan& r : second)
            for (int y = r.first; y < r.end; ++y) drawn[static_cast<std::size_t>(y)] = true;
        EXPECT_EQ(drawn, expected);
        EXPECT_LT(std::count(drawn.begin(), drawn.end(), true), s.h / 4);

        // The same picture again: nothing to draw.
        EXPECT_TRUE(e.draw(after.data(), 320, 200, out.data(), s.w, s.w, s.h).empty());
        // Once forgotten, all of it.
        e.forget();
        const std::vector<RowSpan> all = e.draw(after.data(), 320, 200, out.data(), s.w, s.w, s.h);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].end - all[0].first, s.h);
    }
}

TEST(Enlarge, BlendsRoundEachChannel) {
    // Worked by hand: (0x10 * 192 + 0x30 * 64 + 128) / 256 = 0x18 (24);
    // (0xFF * 192 + 0x00 * 64 + 128) / 256 = 191.75 -> 191 (0xBF).
    EXPECT_EQ(blend_argb(0xFF10FF10u, 0xFF300030u, 64), 0xFF18BF18u);
    EXPECT_EQ(blend_argb(0xFFFFFFFFu, 0xFF000000u, 0), 0xFFFFFFFFu);
    EXPECT_EQ(blend_argb(0xFFFFFFFFu, 0xFF000000u, 256), 0xFF000000u);
    EXPECT_EQ(blend_argb(0xFF000000u, 0xFFFFFFFFu, 128), 0xFF808080u);
}
}  // namespace
