// Twin blobs: disc shape, motion, smoke pass, variants and hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scenes/blobs.h"
#include "tests/scene_support.h"

namespace {
struct RowSpan {
    int first_row, last_row, left, right;
};
}  // namespace

using BlobTest = SceneTest;

TEST_F(BlobTest, DiscTableDrawsTheListedRowSpans) {
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    EXPECT_EQ(disc[0].x0, 160);  // 180 degrees: an empty span
    EXPECT_EQ(disc[30].x0, 151);  // 270 degrees, a tiny negative cosine
    EXPECT_EQ(disc[30].y, 99);

    draw_discs(disc, {0, 0, 0, 0}, *backbuffer);
    const RowSpan spans[] = {{91, 91, 155, 164},  {108, 108, 155, 164}, {92, 92, 154, 165}, {107, 107, 154, 165},
                             {93, 93, 153, 166},  {106, 106, 153, 166}, {94, 94, 152, 167}, {105, 105, 152, 167},
                             {95, 104, 151, 168}};
    int count = 0;
    for (const RowSpan& s : spans)
        for (int y = s.first_row; y <= s.last_row; ++y) {
            EXPECT_EQ(columns_with(*backbuffer, y, 255), std::make_pair(s.left, s.right)) << "row " << y;
            count += s.right - s.left + 1;
        }
    const int lit = static_cast<int>(std::count(std::begin(backbuffer->pixels), std::end(backbuffer->pixels), 255));
    EXPECT_EQ(count, 284);
    EXPECT_EQ(lit, 284);  // nothing outside the listed spans, no holes inside them
}

TEST_F(BlobTest, FirstFramesOffsets) {
    struct Case {
        float t;
        std::int16_t divisor;
        BlobOffsets expected;
    };
    const Case cases[] = {
        {0.0f, 15, {0, 60, 0, 60}}, {0.0f, 18, {0, 60, 0, 60}}, {1.0f, 15, {3, 59, 5, 59}},
        {1.0f, 18, {3, 59, 5, 59}}, {2.0f, 15, {7, 58, 11, 59}}, {2.0f, 18, {6, 58, 11, 59}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blob_offsets(c.t, c.divisor), c.expected) << "t " << c.t << " divisor " << c.divisor;
}

TEST_F(BlobTest, DiscsAtTheExtremesStayInsideTheSmokeWindow) {
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    for (std::int16_t dx : {-60, 60})
        for (std::int16_t dy : {-60, 60}) draw_discs(disc, {dx, dy, dx, dy}, *backbuffer);
    EXPECT_EQ(lit_box(*backbuffer), (Box{91, 31, 228, 168}));
    // The smoke spreads only inside x 60..229, y 30..169.
    for (int pass = 0; pass < 200; ++pass) smoke_pass(*backbuffer);
    EXPECT_PRED2(within, lit_box(*backbuffer), (Box{60, 30, 229, 169}));
}

TEST_F(BlobTest, SmokeRuleOnOnePixel) {
    // Samples of (X, Y): left, two to the right (X+2), above, below.
    // At the window's top-left corner the left and upper samples lie outside
    // the window and the others are scanned later, so all four still hold
    // the values set here when the corner is computed.
    struct Case {
        int left, right2, above, below, right1, centre, expected;
    };
    const Case cases[] = {
        {255, 255, 255, 255, 0, 0, 254},
        {4, 0, 0, 0, 0, 3, 0},    // sum 4: v = 1 gives 0
        {0, 0, 3, 4, 0, 3, 0},    // sum 7
        {0, 3, 0, 0, 0, 3, 3},    // sum 3: not written
        {1, 1, 1, 0, 0, 2, 2},    // sum 3
        {0, 0, 0, 0, 0, 1, 1},    // sum 0
        {0, 0, 9, 0, 0, 200, 1},
        {0, 0, 0, 255, 0, 0, 62},
        {0, 0, 0, 0, 255, 0, 0},  // the right neighbour is not a sample
    };
    const int X = 60, Y = 30;
    for (const Case& c : cases) {
        fill_buffer(backbuffer, 0);
        at(backbuffer, X - 1, Y) = static_cast<std::uint8_t>(c.left);
        at(backbuffer, X + 2, Y) = static_cast<std::uint8_t>(c.right2);
        at(backbuffer, X, Y - 1) = static_cast<std::uint8_t>(c.above);
        at(backbuffer, X, Y + 1) = static_cast<std::uint8_t>(c.below);
        at(backbuffer, X + 1, Y) = static_cast<std::uint8_t>(c.right1);
        at(backbuffer, X, Y) = static_cast<std::uint8_t>(c.centre);
        smoke_pass(*backbuffer);
        EXPECT_EQ(at(backbuffer, X, Y), c.expected)
            << c.left << " " << c.right2 << " " << c.above << " " << c.below << " centre " << c.centre;
    }
}

TEST_F(BlobTest, SmokePassRunsInPlaceColumnByColumn) {
    // One pass over a single 255 at (X, Y); worked out independently in scan order.
    const int X = 100, Y = 100;
    at(backbuffer, X, Y) = 255;
    smoke_pass(*backbuffer);
    const int expected[4][5] = {
        // columns X-2 .. X+2
        {0, 0, 62, 14, 2},   // row Y-1
        {62, 14, 18, 7, 1},  // row Y
        {14, 6, 5, 2, 0},    // row Y+1
        {2, 1, 0, 0, 0},     // row Y+2
    };
    const int lit = lit_pixels(*backbuffer);
    int expected_lit = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(at(backbuffer, X - 2 + c, Y - 1 + r), expected[r][c]) << "col " << c - 2 << " row " << r - 1;
            expected_lit += expected[r][c] != 0;
        }
    EXPECT_EQ(lit, expected_lit);
}

struct BlobVariant {
    std::int16_t variant;
    void (*palette)(Palette&);
    int left_end;
    friend void PrintTo(const BlobVariant& v, std::ostream* os) { *os << "variant " << v.variant; }
};

class BlobVariantTest : public SceneTest, public ::testing::WithParamInterface<BlobVariant> {};

TEST_P(BlobVariantTest, OnlyVariantOneUsesItsPaletteAndDivisor) {
    // In the third frame disc A alone reaches row 149; its left end is
    // 155 + a_dx, with a_dx 7 for divisor 15 and 6 for divisor 18.
    const BlobVariant& c = GetParam();
    int calls = 0;
    std::pair<int, int> row149;
    bool palette_ok = false;
    run_scene([&] { blob_scene(c.variant); },
              [&](std::int64_t, const PixelBuffer& pixels) {
                  // Call 0 is the cleared screen, then one call per frame.
                  if (++calls < 4) return;
                  row149 = columns_with(pixels, 149, 255);
                  palette_ok = dac_holds(built(c.palette));
                  throw StopScene{};
              });
    EXPECT_TRUE(palette_ok);
    EXPECT_EQ(row149, std::make_pair(c.left_end, c.left_end + 9));
}

INSTANTIATE_TEST_SUITE_P(Variants, BlobVariantTest,
                         ::testing::Values(BlobVariant{1, build_blobs1, 162}, BlobVariant{2, build_fire_ramp, 161},
                                           BlobVariant{0, build_fire_ramp, 161}, BlobVariant{3, build_fire_ramp, 161},
                                           BlobVariant{-1, build_fire_ramp, 161}),
                         [](const ::testing::TestParamInfo<BlobVariant>& c) { return variant_name(c.param.variant); });

TEST_F(BlobTest, LeavesTheLastFrameOnScreenAndItsSmokeInTheBackBuffer) {
    fill_buffer(picture, 9);  // not used by the scene
    blob_scene(1);
    EXPECT_TRUE(dac_holds(built(build_blobs1)));
    // The screen shows the last frame before its smoke pass.
    std::vector<std::uint8_t> smoked(backbuffer->pixels, backbuffer->pixels + PIXEL_BUFFER_BYTES);
    copy_words(backbuffer, screen, 32000);
    smoke_pass(*backbuffer);
    EXPECT_TRUE(std::equal(smoked.begin(), smoked.end(), backbuffer->pixels));
    EXPECT_PRED2(within, lit_box(*screen), (Box{60, 30, 229, 169}));
    EXPECT_GE(std::count(std::begin(screen->pixels), std::end(screen->pixels), 255), 284);
    EXPECT_EQ(at(picture, 5, 5), 9);
}
