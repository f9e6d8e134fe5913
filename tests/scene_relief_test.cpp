// Spotlight relief: spot shape, shading, path, clipping, variants, hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scenes/relief.h"
#include "tests/scene_support.h"
#include "text/pictures.h"

namespace {
// Copies the bytes out, so the result still holds the old picture after the buffer is drawn over.
// The variant test depends on this when it builds a second picture in the same buffer.
std::vector<std::uint8_t> contents(const PixelBuffer& b) { return {b.pixels, b.pixels + PIXEL_BUFFER_BYTES}; }
}  // namespace

class ReliefTest : public SceneTest {
protected:
    SpanEntry spot[SPOT_ENTRIES];
    // The base set-up runs first to give the fresh show, then the table is rebuilt, so each test
    // starts with its own spot table.
    void SetUp() override {
        SceneTest::SetUp();
        build_spot_table(spot);
    }
};

TEST_F(ReliefTest, SpotOverAFlatPictureHasTheListedShapeAndShades) {
    // With both slopes zero a pixel's shade is 254 - |dx| - |dy|, measured from (160, 100). Every
    // shade in the spot is then nonzero, so "lit" and "inside the spot" mean the same here.
    fill_buffer(picture, 90);  // flat: no slope anywhere
    shade_spot(spot, {0, 0}, *picture, *backbuffer);
    struct Span {
        int row, left, right;
    };
    const Span spans[] = {{44, 146, 173}, {45, 140, 179}, {46, 136, 183}, {50, 124, 195}, {60, 106, 213},
                          {70, 96, 223},  {80, 89, 230},  {90, 86, 233},  {91, 85, 234},  {99, 85, 234},
                          {100, 85, 234}, {108, 85, 234}};
    for (const Span& s : spans) {
        // The shape is symmetric about row 99.5.
        for (int y : {s.row, 199 - s.row}) {
            // A row with no lit pixel keeps left and right at -1 and fails against the listed
            // span.
            int left = -1, right = -1, lit = 0;
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                if (at(*backbuffer, x, y) != 0) {
                    if (left < 0) left = x;
                    right = x;
                    ++lit;
                }
            EXPECT_EQ(left, s.left) << "row " << y;
            EXPECT_EQ(right, s.right) << "row " << y;
            // The count equals the width only if the span has no dark gap: row 100 needs 234 - 85
            // + 1 = 150 lit pixels.
            EXPECT_EQ(lit, s.right - s.left + 1) << "row " << y;
        }
    }
    int lit = 0, lowest = 255;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (const int v = at(*backbuffer, x, y); v != 0) {
                ++lit;
                lowest = std::min(lowest, v);
                EXPECT_TRUE(y >= 44 && y <= 155) << "row " << y;
            }
    EXPECT_EQ(lit, 13360);
    // A floor of 159 means |dx| + |dy| is at most 95 anywhere in the spot.
    EXPECT_GE(lowest, 159);
    EXPECT_EQ(at(*backbuffer, 160, 100), 254);
    // 254 - 75 - 0 = 179.
    EXPECT_EQ(at(*backbuffer, 85, 100), 179);  // dx = -75, dy = 0

    // The entries whose rows sit on a whole number.
    EXPECT_EQ(spot[60].x0, 95);  // 240 degrees
    // Entry i stands for 180 + i degrees. Rows 71 and 99 here, against 128 at 300 degrees, pin how
    // each product is rounded to a row.
    EXPECT_EQ(spot[60].y, 71);
    EXPECT_EQ(spot[90].x0, 85);  // 270 degrees
    EXPECT_EQ(spot[90].y, 99);
    EXPECT_EQ(spot[120].x0, 95);  // 300 degrees
    EXPECT_EQ(spot[120].y, 128);
}

TEST_F(ReliefTest, SlopesAreRightMinusLeftAndBelowMinusAbove) {
    // Pixel (140, 130) has dx = -20, dy = 30. With gx = 155 and gy = -105:
    // h = 127 - 175 = -48, w = 127 - 135 = -8, and -56 wraps to 200.
    at(picture, 141, 130) = 155;
    at(picture, 139, 130) = 0;
    at(picture, 140, 129) = 105;
    at(picture, 140, 131) = 0;
    shade_spot(spot, {0, 0}, *picture, *backbuffer);
    // The sum is stored in one byte without clamping: 256 - 56 = 200. Clamping at zero would make
    // this pixel black.
    EXPECT_EQ(at(*backbuffer, 140, 130), 200);
    // A slope matching the offset gives the highest shade: pixel (150, 110)
    // has dx = -10, dy = 10; gx = -10 and gy = 10 come from the neighbours.
    fill_buffer(picture, 50);
    // Clears the first spot, so the shade read below can come only from the second call.
    fill_buffer(backbuffer, 0);
    at(picture, 149, 110) = 60;
    at(picture, 150, 111) = 60;
    shade_spot(spot, {0, 0}, *picture, *backbuffer);
    EXPECT_EQ(at(*backbuffer, 150, 110), 254);
}

TEST_F(ReliefTest, PathOfTheFirstFramesAndThePhaseDrift) {
    const SpotOffsets expected[] = {{0, 80}, {4, 79}, {8, 79}, {12, 78}, {16, 78}, {20, 77}};
    float t = 0.0f;
    for (int frame = 0; frame < 6; ++frame) {
        EXPECT_EQ(spot_offsets(t), expected[frame]) << "frame " << frame + 1;
        // The step is skipped after the last frame, so t has taken five steps of 0.8 and must be
        // exactly 4.
        if (frame < 5) t = relief_phase_step(t);
    }
    EXPECT_EQ(t, 4.0f);
    t = 0.0f;
    for (int step = 0; step < 2000; ++step) t = relief_phase_step(t);
    // 2000 steps of 0.8 would be 1600; the excess is float rounding built up by repeated addition.
    // Computing the phase as a product of the step number would lose this drift and change the
    // path.
    EXPECT_EQ(t, 1600.0240478515625f);
}

TEST_F(ReliefTest, ClipsToTheInteriorAtEveryExtreme) {
    fill_buffer(picture, 90);
    const SpotOffsets extremes[] = {{0, 80}, {0, -80}, {-130, 0}, {130, 0}, {-130, -80}, {130, 80}, {130, -80}};
    for (const SpotOffsets& o : extremes) {
        fill_buffer(backbuffer, 0);
        shade_spot(spot, o, *picture, *backbuffer);
        // The unshifted spot covers columns 85..234 and rows 44..155. Offset (-130, -80) moves it
        // to -45..104 and -36..75, which clips to 1..104 and 1..75. The outermost pixels stay dark
        // because a slope needs a neighbour on both sides.
        const Box expected{std::max(1, 85 + o.ox), std::max(1, 44 + o.oy), std::min(318, 234 + o.ox),
                           std::min(198, 155 + o.oy)};
        EXPECT_EQ(lit_box(*backbuffer), expected) << "offset " << ::testing::PrintToString(o);
    }
}

// One case: the argument given to the scene, with the palette builder and picture maker that it
// should select.
struct ReliefVariant {
    std::int16_t variant;
    void (*palette)(Palette&);
    void (*make)();
    friend void PrintTo(const ReliefVariant& v, std::ostream* os) { *os << "variant " << v.variant; }
};

class ReliefVariantTest : public SceneTest, public ::testing::WithParamInterface<ReliefVariant> {};

TEST_P(ReliefVariantTest, OnlyVariantTwoUsesTheSeeYouPictureAndBluePalette) {
    const ReliefVariant& c = GetParam();
    // Starts false, so a scene that ends before its first frame fails the test.
    bool palette_ok = false;
    int calls = 0;
    run_scene([&] { relief_scene(c.variant); },
              [&](std::int64_t, const PixelBuffer&) {
                  // Call 0 is the cleared screen, call 1 the first frame.
                  if (++calls < 2) return;
                  palette_ok = dac_holds(built(c.palette));
                  // Ends the scene here, before later frames; run_scene catches this and removes
                  // the sink.
                  throw StopScene{};
              });
    EXPECT_TRUE(palette_ok);
    // The same picture built from the same random state.
    const auto built_by_scene = contents(*picture);
    // Rewinds the random numbers to where the scene started. The comparison holds only if the
    // scene draws none before it makes its picture.
    random_reset();
    fill_buffer(picture, 0);
    c.make();
    EXPECT_TRUE(built_by_scene == contents(*picture));
}

// Values other than 2, including zero and negatives, fall back to the look of variant 1. The name
// generator spells out the minus sign, since test names cannot contain one.
INSTANTIATE_TEST_SUITE_P(Variants, ReliefVariantTest,
                         ::testing::Values(ReliefVariant{1, build_relief1, make_first_intro_picture},
                                           ReliefVariant{2, build_relief2, make_see_you_picture},
                                           ReliefVariant{0, build_relief1, make_first_intro_picture},
                                           ReliefVariant{3, build_relief1, make_first_intro_picture},
                                           ReliefVariant{-1, build_relief1, make_first_intro_picture}),
                         [](const ::testing::TestParamInfo<ReliefVariant>& c) { return variant_name(c.param.variant); });

TEST_F(ReliefTest, EndsFadedToBlackWithTheBackBufferClear) {
    // Fills the back buffer with a nonzero value, so finding it all zero at the end shows that the
    // scene cleared it.
    fill_buffer(backbuffer, 3);
    relief_scene(1);
    EXPECT_TRUE(dac_black());
    EXPECT_TRUE(all_zero(*backbuffer));
    // The last frame is still on screen: one spot, nothing in the border.
    EXPECT_PRED2(within, lit_box(*screen), (Box{1, 1, 318, 198}));
    const int lit = lit_pixels(*screen);
    EXPECT_GT(lit, 0);
    // 13360 is the area of one whole spot. Clipping, or a shade that wraps to 0, can lower the
    // count, but leftovers from earlier frames could push it above.
    EXPECT_LE(lit, 13360);
    // The picture keeps its zero frame.
    for (int x = 0; x < SCREEN_WIDTH; ++x) EXPECT_EQ(at(*picture, x, 0) | at(*picture, x, 199), 0);
}
