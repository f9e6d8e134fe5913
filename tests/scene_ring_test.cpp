// Particle ring: tables with their tiny entries, point positions, decay,
// and hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scenes/ring.h"
#include "tests/scene_support.h"

using RingTest = SceneTest;

TEST_F(RingTest, EntriesThatWouldBeZeroAreTiny) {
    RingTables tables;
    build_ring_tables(tables);
    EXPECT_GT(tables.cosine[90], 5.5e-17f);
    EXPECT_LT(tables.cosine[90], 6.7e-17f);
    EXPECT_GT(tables.sine[180], 1.1e-16f);
    EXPECT_LT(tables.sine[180], 1.3e-16f);
    EXPECT_GT(tables.cosine[270], -1.9e-16f);
    EXPECT_LT(tables.cosine[270], -1.7e-16f);
    EXPECT_GT(tables.sine[360], -2.5e-16f);
    EXPECT_LT(tables.sine[360], -2.3e-16f);
    EXPECT_EQ(tables.sine[0], 0.0f);
    EXPECT_EQ(tables.cosine[360], 1.0f);
}

TEST_F(RingTest, TinyEntriesPullCoordinatesBelowTheCentre) {
    // (x1, y1) = (160 + A sin, 100 + B cos), (x2, y2) = (160 + (B-1) cos,
    // 100 + (A-1) sin); a negative tiny product truncates to 159 or 99.
    struct Case {
        std::int16_t a_factor, b_factor;
        int angle;
        RingPoints expected;
    };
    const Case cases[] = {
        {5, 7, 0, {160, 107, 166, 100}},   {5, 7, 360, {159, 107, 166, 99}},
        {5, 7, 180, {160, 93, 154, 100}},  {-5, 7, 180, {159, 93, 154, 99}},
        {5, 7, 90, {165, 100, 160, 104}},  {5, -7, 90, {165, 99, 159, 104}},
        {5, 7, 270, {155, 99, 159, 96}},   {-5, -7, 270, {165, 100, 160, 106}},
    };
    RingTables tables;
    build_ring_tables(tables);
    for (const Case& c : cases)
        EXPECT_EQ(ring_points(tables, {c.a_factor, c.b_factor}, c.angle), c.expected)
            << "A " << c.a_factor << " B " << c.b_factor << " a " << c.angle;
}

TEST_F(RingTest, ZeroFactorsCollapseARingOntoTheCentreLine) {
    RingTables tables;
    build_ring_tables(tables);
    for (int a = 0; a < RING_ANGLES; ++a) {
        EXPECT_EQ(ring_points(tables, {0, 37}, a).x1, 160) << a;
        EXPECT_EQ(ring_points(tables, {-41, 0}, a).y1, 100) << a;
        EXPECT_EQ(ring_points(tables, {-41, 1}, a).x2, 160) << a;
        EXPECT_EQ(ring_points(tables, {1, 37}, a).y2, 100) << a;
    }
}

TEST_F(RingTest, EveryPointOfEveryFactorPairLiesInItsBox) {
    RingTables tables;
    build_ring_tables(tables);
    int x1_min = 999, x1_max = -999, y1_min = 999, y1_max = -999;
    int x2_min = 999, x2_max = -999, y2_min = 999, y2_max = -999;
    for (std::int16_t A = -70; A <= 70; ++A)
        for (std::int16_t B = -60; B <= 60; ++B)
            for (int a = 0; a < RING_ANGLES; ++a) {
                const RingPoints p = ring_points(tables, {A, B}, a);
                x1_min = std::min<int>(x1_min, p.x1), x1_max = std::max<int>(x1_max, p.x1);
                y1_min = std::min<int>(y1_min, p.y1), y1_max = std::max<int>(y1_max, p.y1);
                x2_min = std::min<int>(x2_min, p.x2), x2_max = std::max<int>(x2_max, p.x2);
                y2_min = std::min<int>(y2_min, p.y2), y2_max = std::max<int>(y2_max, p.y2);
            }
    EXPECT_EQ(x1_min, 90);
    EXPECT_EQ(x1_max, 230);
    EXPECT_EQ(y1_min, 40);
    EXPECT_EQ(y1_max, 160);
    EXPECT_EQ(x2_min, 99);
    EXPECT_EQ(x2_max, 221);
    EXPECT_EQ(y2_min, 29);
    EXPECT_EQ(y2_max, 171);
    // The factors themselves never leave their ranges.
    for (int step = 0; step < 40000; ++step) {
        const RingFactors f = ring_factors(step * 0.5f);
        ASSERT_LE(std::abs(f.a_factor), 70);
        ASSERT_LE(std::abs(f.b_factor), 60);
    }
}

TEST_F(RingTest, DrawsTwoPointsPerAngleInDrawOrder) {
    // A = 0, B = 1: every point lies in column 160. The first point is in
    // row 101 only at a = 0 and 360; the second point at a = 360 lies in row 100.
    RingTables tables;
    build_ring_tables(tables);
    draw_rings(tables, {0, 1}, *backbuffer);
    const std::int16_t next = random15();
    random_reset();
    std::vector<int> colours;
    for (int i = 0; i < 722; ++i) colours.push_back(random15() * 255 / 32768);
    EXPECT_EQ(random15(), next);  // exactly 722 draws
    EXPECT_EQ(at(backbuffer, 160, 101), colours[720]);
    EXPECT_EQ(at(backbuffer, 160, 100), colours[721]);
}

TEST_F(RingTest, DecayRuleOnOnePixel) {
    // At the region's top-left corner (70, 20) the left and upper
    // neighbours lie outside it, so all four hold the values set here.
    struct Case {
        int left, right, above, below, centre, expected;
    };
    const Case cases[] = {
        {255, 255, 255, 255, 0, 253},
        {2, 2, 2, 1, 5, 5},  // sum 7: v = 1, kept
        {2, 2, 2, 2, 5, 0},  // v = 2 gives 0
        {0, 0, 0, 0, 7, 7},
        {40, 0, 0, 0, 0, 8},
        {0, 0, 0, 12, 200, 1},
    };
    const int X = 70, Y = 20;
    for (const Case& c : cases) {
        fill_buffer(backbuffer, 0);
        at(backbuffer, X - 1, Y) = static_cast<std::uint8_t>(c.left);
        at(backbuffer, X + 1, Y) = static_cast<std::uint8_t>(c.right);
        at(backbuffer, X, Y - 1) = static_cast<std::uint8_t>(c.above);
        at(backbuffer, X, Y + 1) = static_cast<std::uint8_t>(c.below);
        at(backbuffer, X, Y) = static_cast<std::uint8_t>(c.centre);
        decay_pass(*backbuffer);
        EXPECT_EQ(at(backbuffer, X, Y), c.expected)
            << c.left << " " << c.right << " " << c.above << " " << c.below << " centre " << c.centre;
    }
}

TEST_F(RingTest, DecayRunsInPlaceAndOnlyInsideItsRegion) {
    const int X = 150, Y = 100;
    at(backbuffer, X, Y) = 255;
    // Bright pixels just outside the region: never decayed.
    at(backbuffer, 69, 50) = 200;
    at(backbuffer, 230, 50) = 200;
    at(backbuffer, 120, 19) = 200;
    at(backbuffer, 120, 180) = 200;
    decay_pass(*backbuffer);
    const int expected[4][4] = {
        // columns X-1 .. X+2, worked out independently in scan order
        {0, 61, 13, 1},  // row Y-1
        {61, 28, 8, 0},  // row Y
        {13, 8, 2, 0},   // row Y+1
        {1, 0, 0, 0},    // row Y+2
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(at(backbuffer, X - 1 + c, Y - 1 + r), expected[r][c]) << "col " << c - 1 << " row " << r - 1;
    EXPECT_EQ(at(backbuffer, 69, 50), 200);
    EXPECT_EQ(at(backbuffer, 230, 50), 200);
    EXPECT_EQ(at(backbuffer, 120, 19), 200);
    EXPECT_EQ(at(backbuffer, 120, 180), 200);

    // A dim point alone survives any number of passes, and so does its black surround.
    fill_buffer(backbuffer, 0);
    at(backbuffer, X, Y) = 7;
    for (int pass = 0; pass < 50; ++pass) decay_pass(*backbuffer);
    EXPECT_EQ(at(backbuffer, X, Y), 7);
    EXPECT_EQ(lit_pixels(*backbuffer), 1);
}

TEST_F(RingTest, LeavesTheLastFrameOnScreenAndItsDecayInTheBackBuffer) {
    ring_scene();
    EXPECT_TRUE(dac_holds(built(build_fire_ramp)));
    std::vector<std::uint8_t> decayed(backbuffer->pixels, backbuffer->pixels + PIXEL_BUFFER_BYTES);
    copy_words(backbuffer, screen, 32000);
    decay_pass(*backbuffer);
    EXPECT_TRUE(std::equal(decayed.begin(), decayed.end(), backbuffer->pixels));
    // The top of the ramp is never drawn.
    EXPECT_EQ(std::count(std::begin(screen->pixels), std::end(screen->pixels), 255), 0);
    EXPECT_GT(lit_pixels(*screen), 0);
}
