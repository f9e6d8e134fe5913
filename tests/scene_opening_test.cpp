// Opening scene: fire seed and propagation, and what the scene leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scenes/opening.h"
#include "scenes/scenes.h"
#include "tests/scene_support.h"

using FireTest = SceneTest;

TEST_F(FireTest, SeedIsFullOrEmptyByHalfOfTheRange) {
    const std::pair<std::int16_t, int> cases[] = {{0, 255}, {16383, 255}, {16384, 0}, {32767, 0}};
    for (const auto& [r, expected] : cases) EXPECT_EQ(fire_seed(r), expected) << "r " << r;

    // 320 draws, column 0 first.
    fire_seed_row(*backbuffer);
    const std::int16_t next = random15();
    random_reset();
    for (int x = 0; x < SCREEN_WIDTH; ++x) ASSERT_EQ(at(*backbuffer, x, 199), random15() < 16384 ? 255 : 0) << x;
    EXPECT_EQ(random15(), next);
}

TEST_F(FireTest, PropagationOfThreeValues) {
    struct Case {
        int left, middle, right, expected;
    };
    const Case cases[] = {
        {255, 255, 255, 255}, {255, 255, 0, 170}, {255, 0, 0, 84},
        {255, 210, 0, 155},   // sum 465: 155 stays
        {255, 209, 0, 153},   // sum 464: 154 drops by one
        {1, 1, 1, 0},         // sum 3: 1 drops to 0
    };
    const int X = 160;
    for (const Case& c : cases) {
        fill_buffer(backbuffer, 0);
        at(backbuffer, X - 1, 199) = static_cast<std::uint8_t>(c.left);
        at(backbuffer, X, 199) = static_cast<std::uint8_t>(c.middle);
        at(backbuffer, X + 1, 199) = static_cast<std::uint8_t>(c.right);
        fire_propagate(*backbuffer);
        EXPECT_EQ(at(*backbuffer, X, 198), c.expected) << c.left << " " << c.middle << " " << c.right;
    }
}

TEST_F(FireTest, SingleSeedClimbsAndLeansRight) {
    const int X = 160;
    at(backbuffer, X, 199) = 255;
    fire_propagate(*backbuffer);
    const int expected[7][6] = {
        // columns X-1 .. X+4
        {84, 84, 84, 0, 0, 0},   // row 198
        {27, 55, 55, 27, 0, 0},  // row 197
        {8, 26, 35, 26, 8, 0},   // row 196
        {1, 10, 19, 19, 10, 1},  // row 195
        {0, 2, 8, 11, 8, 2},     // row 194
        {0, 0, 2, 5, 5, 2},      // row 193
        {0, 0, 0, 1, 2, 1},      // row 192
    };
    for (int y = 76; y <= 198; ++y)
        for (int x = 1; x <= 318; ++x) {
            const int row = 198 - y, col = x - (X - 1);
            const int want = row < 7 && col >= 0 && col < 6 ? expected[row][col] : 0;
            ASSERT_EQ(at(*backbuffer, x, y), want) << x << "," << y;
        }
}

TEST_F(FireTest, OpeningLeavesTheLastFireFrameUnderTheFireRamp) {
    // Each page takes 1 + 252 + 105 + 252 refreshes; the title copy and its
    // fade-in 1 + 252 more, so the first fire frame is refresh 2084.
    constexpr std::int64_t first_fire_frame = 3 * 610 + 1 + 252 + 1;
    std::vector<std::uint8_t> first_fire_title;
    bool bottom_rows_black = true;
    virtual_set_frame_sink([&](std::int64_t first, std::int64_t, const PixelBuffer& pixels, const DacColours&) {
        if (first < first_fire_frame) return;
        if (first == first_fire_frame) first_fire_title.assign(pixels.pixels, pixels.pixels + 76 * SCREEN_WIDTH);
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            bottom_rows_black = bottom_rows_black && at(pixels, x, 198) == 0 && at(pixels, x, 199) == 0;
    });
    opening_scene();
    virtual_set_frame_sink(nullptr);

    EXPECT_TRUE(bottom_rows_black);
    EXPECT_TRUE(dac_holds(built(build_fire_ramp)));
    // The title rows never change during the fire; they hold both title lines.
    ASSERT_EQ(first_fire_title.size(), 76u * SCREEN_WIDTH);
    EXPECT_TRUE(std::equal(first_fire_title.begin(), first_fire_title.end(), screen->pixels));
    int title_lit = 0;
    for (int i = 0; i < 76 * SCREEN_WIDTH; ++i) title_lit += screen->pixels[i] != 0;
    EXPECT_GT(title_lit, 0);
    // The screen shows backbuffer's rows 0..197; row 199 of backbuffer is the seed.
    EXPECT_TRUE(std::equal(screen->pixels, screen->pixels + 198 * SCREEN_WIDTH, backbuffer->pixels));
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
        EXPECT_EQ(at(*screen, x, 198) | at(*screen, x, 199), 0) << x;
        EXPECT_TRUE(at(*backbuffer, x, 199) == 0 || at(*backbuffer, x, 199) == 255) << x;
    }
    for (int y = 0; y <= 198; ++y) EXPECT_EQ(at(*backbuffer, 0, y) | at(*backbuffer, 319, y), 0) << y;
}
