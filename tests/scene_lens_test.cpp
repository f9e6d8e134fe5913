// Lens: tables, sample positions, the shift, range, and the scene's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scenes/lens.h"
#include "tests/scene_support.h"

class LensTest : public SceneTest {
protected:
    LensTables tables;
    void SetUp() override {
        SceneTest::SetUp();
        build_lens_tables(tables);
    }
};

TEST_F(LensTest, SamplesAtTheAxesAndTheTinyEntries) {
    EXPECT_GT(tables.cosine[270], -1.9e-16f);
    EXPECT_LT(tables.cosine[270], -1.7e-16f);
    EXPECT_GT(tables.cosine[90], 0.0f);
    EXPECT_GT(tables.sine[180], 0.0f);
    for (std::int16_t cx : {37, 158, 279})
        for (std::int16_t cy : {35, 97, 159}) {
            const LensCentre c{cx, cy};
            for (int a = 0; a < LENS_ANGLES; ++a) ASSERT_EQ(lens_sample(tables, c, 0, a), (LensPoint{cx, cy})) << "r 0, a " << a;
            for (std::int16_t r = 1; r <= LENS_RADIUS; ++r) {
                const auto label = ::testing::Message() << "centre " << cx << "," << cy << " r " << r;
                EXPECT_EQ(lens_sample(tables, c, r, 0), (LensPoint{cx, static_cast<std::int16_t>(cy + r)})) << label;
                EXPECT_EQ(lens_sample(tables, c, r, 90), (LensPoint{static_cast<std::int16_t>(cx + r), cy})) << label;
                EXPECT_EQ(lens_sample(tables, c, r, 180), (LensPoint{cx, static_cast<std::int16_t>(cy - r)})) << label;
                // The tiny negative cosine puts the 270-degree samples one row up.
                EXPECT_EQ(lens_sample(tables, c, r, 270),
                          (LensPoint{static_cast<std::int16_t>(cx - r), static_cast<std::int16_t>(cy - 1)}))
                    << label;
            }
        }
}

TEST_F(LensTest, ShiftGrowsWithTheRadius) {
    // Each pixel codes its column and row modulo 16, so a shift of up to 7
    // shows in the value.
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) at(picture, x, y) = static_cast<std::uint8_t>((x & 15) | (y & 15) << 4);
    copy_words(backbuffer, picture, 32000);
    const int cx = 100, cy = 80;
    draw_lens(tables, {cx, cy}, *picture, *backbuffer);
    EXPECT_EQ(at(*backbuffer, cx, cy), at(*picture, cx, cy));                // r = 0: unshifted
    EXPECT_EQ(at(*backbuffer, cx, cy + 31), at(*picture, cx + 7, cy + 38));  // r = 31: shifted by 7
    EXPECT_EQ(at(*backbuffer, cx + 31, cy), at(*picture, cx + 38, cy + 7));
    EXPECT_EQ(at(*backbuffer, cx - 31, cy - 1), at(*picture, cx - 24, cy + 6));
    // Outside the circle the picture stays as it was.
    int changed_outside = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (std::hypot(x - cx, y - cy) > 33.0 && at(*backbuffer, x, y) != at(*picture, x, y)) ++changed_outside;
    EXPECT_EQ(changed_outside, 0);
}

TEST_F(LensTest, CentreStartsAtTheBottomAndStaysInRange) {
    EXPECT_EQ(lens_centre(0.0f), (LensCentre{158, 159}));
    for (int frame = 0; frame < 40000; ++frame) {
        const LensCentre c = lens_centre(static_cast<float>(frame));
        ASSERT_TRUE(c.cx >= 37 && c.cx <= 279 && c.cy >= 35 && c.cy <= 159) << "t " << frame;
    }
    // At the extreme centres every destination lies within x 6..310, y 4..190.
    fill_buffer(picture, 1);
    for (std::int16_t cx : {37, 279})
        for (std::int16_t cy : {35, 159}) draw_lens(tables, {cx, cy}, *picture, *backbuffer);
    EXPECT_EQ(lit_box(*backbuffer), (Box{6, 4, 310, 190}));
}

TEST_F(LensTest, TwoDarkFramesThenOneFadeInToTheBlueRamp) {
    struct Shown {
        std::int64_t count;
        bool black;
        bool blue;
        int lit_outside_first_lens;  // pixels lit farther than 33 from (158, 159)
    };
    std::vector<Shown> shown;
    const Palette blue = built(build_blue_ramp);
    virtual_set_frame_sink([&](std::int64_t, std::int64_t count, const PixelBuffer& pixels, const DacColours& dac) {
        const bool black = dac_black(dac), is_blue = dac_holds(blue, dac);
        int lit = 0;
        if (shown.size() < 3)
            for (int y = 0; y < SCREEN_HEIGHT; ++y)
                for (int x = 0; x < SCREEN_WIDTH; ++x)
                    lit += at(pixels, x, y) != 0 && std::hypot(x - 158, y - 159) > 33.0;
        shown.push_back({count, black, is_blue, lit});
    });
    lens_scene();
    virtual_set_frame_sink(nullptr);

    ASSERT_GT(shown.size(), 3u + 126u);
    // The picture copy and frames 1 and 2, all in the dark.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i].count, 1) << i;
        EXPECT_TRUE(shown[i].black) << i;
    }
    EXPECT_GT(shown[0].lit_outside_first_lens, 0);   // the whole picture
    EXPECT_EQ(shown[1].lit_outside_first_lens, 0);   // frame 1: the lens over black
    EXPECT_GT(shown[2].lit_outside_first_lens, 0);   // frame 2: the lens over the picture
    // Then 63 fade steps of 3 + 1 refreshes, and the blue ramp to the end.
    for (std::size_t i = 3; i < 3 + 126; ++i) EXPECT_EQ(shown[i].count, i % 2 == 1 ? 3 : 1) << i;
    // Step k shows in calls 2k + 1 and 2k + 2: the ramp is complete at step 63.
    EXPECT_FALSE(shown[2 * 62 + 2].blue);
    for (std::size_t i = 2 * 63 + 1; i < shown.size(); ++i) ASSERT_TRUE(shown[i].blue) << i;

    EXPECT_TRUE(dac_holds(blue));
    EXPECT_TRUE(std::equal(backbuffer->pixels, backbuffer->pixels + PIXEL_BUFFER_BYTES, picture->pixels));
}
