// Palette tables, the DAC and the fade rules.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/buffer_support.h"
#include "tests/timeline_support.h"
#include "video/palette.h"

namespace {
using Rgb = std::tuple<int, int, int>;

// What the builder wrote into the table, as full bytes. The DAC's own copy, which held() reads,
// keeps six bits, so the two can differ for the same entry.
Rgb stored(const Palette& p, int i) { return {p.red[i], p.green[i], p.blue[i]}; }
Rgb held(int i) { return {dac_colours()[i][0], dac_colours()[i][1], dac_colours()[i][2]}; }
// The colour of entry i as recorded with one run of frames, so a fade can be checked midway and
// not just at its end.
Rgb shown(const FrameRun& r, int i) { return {r.dac[i][0], r.dac[i][1], r.dac[i][2]}; }

// Leaves the write index on entry i + 1, because the third write completes the entry.
void set_entry(int i, int r, int g, int b) {
    dac_set_write_index(static_cast<std::uint8_t>(i));
    dac_write(static_cast<std::uint8_t>(r));
    dac_write(static_cast<std::uint8_t>(g));
    dac_write(static_cast<std::uint8_t>(b));
}
}  // namespace

using Dac = FreshShow;

TEST_F(Dac, KeepsLowSixBitsAndAdvancesAfterBlue) {
    // Masking with 63 turns 255 into 63 and 64 into 0, while 63 is unchanged.
    set_entry(4, 255, 64, 63);
    dac_write(1);  // continues with entry 5
    EXPECT_EQ(held(4), Rgb(63, 0, 63));
    EXPECT_EQ(dac_colours()[5][0], 1);
    dac_set_read_index(4);
    EXPECT_EQ(dac_read(), 63);
    EXPECT_EQ(dac_read(), 0);
    EXPECT_EQ(dac_read(), 63);
    EXPECT_EQ(dac_read(), 1);  // entry 5 red
}

// The expected bytes may exceed 63. Name and entry together form the test's name, so each pair
// must be unique within the suite.
struct RampCase {
    const char* name;
    void (*build)(Palette&);
    int entry;
    Rgb stored;
};

class Ramps : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramps, EntryHoldsTheTableValue) {
    Palette p;
    GetParam().build(p);
    EXPECT_EQ(stored(p, GetParam().entry), GetParam().stored);
}

// The entries sit on both sides of each change of slope. In fire, green is i - 64 up to entry 127
// (100 gives 36), then blue starts at 31 and loses one every four entries: 131 still has 31, 132
// has 30 and 252 has 0. Relief1 goes from i / 2 at 229 (114) to i / 4 at 230 (57); relief2 does so
// one entry later.
INSTANTIATE_TEST_SUITE_P(
    Tables, Ramps,
    ::testing::Values(
        RampCase{"fire", build_fire_ramp, 0, {0, 0, 0}}, RampCase{"fire", build_fire_ramp, 63, {63, 0, 0}},
        RampCase{"fire", build_fire_ramp, 64, {63, 0, 0}}, RampCase{"fire", build_fire_ramp, 100, {63, 36, 0}},
        RampCase{"fire", build_fire_ramp, 127, {63, 63, 0}}, RampCase{"fire", build_fire_ramp, 128, {63, 63, 31}},
        RampCase{"fire", build_fire_ramp, 131, {63, 63, 31}}, RampCase{"fire", build_fire_ramp, 132, {63, 63, 30}},
        RampCase{"fire", build_fire_ramp, 252, {63, 63, 0}}, RampCase{"fire", build_fire_ramp, 255, {63, 63, 0}},
        RampCase{"blue", build_blue_ramp, 0, {0, 0, 0}}, RampCase{"blue", build_blue_ramp, 3, {0, 0, 0}},
        RampCase{"blue", build_blue_ramp, 4, {0, 0, 1}}, RampCase{"blue", build_blue_ramp, 255, {0, 0, 63}},
        RampCase{"blobs1", build_blobs1, 0, {0, 0, 0}}, RampCase{"blobs1", build_blobs1, 127, {63, 63, 0}},
        RampCase{"blobs1", build_blobs1, 128, {255, 255, 64}}, RampCase{"blobs1", build_blobs1, 255, {192, 192, 127}},
        RampCase{"relief1", build_relief1, 0, {0, 0, 0}}, RampCase{"relief1", build_relief1, 127, {0, 0, 0}},
        RampCase{"relief1", build_relief1, 128, {64, 0, 64}}, RampCase{"relief1", build_relief1, 229, {114, 0, 114}},
        RampCase{"relief1", build_relief1, 230, {57, 0, 57}}, RampCase{"relief1", build_relief1, 255, {63, 0, 63}},
        RampCase{"relief2", build_relief2, 0, {0, 0, 0}}, RampCase{"relief2", build_relief2, 127, {0, 0, 0}},
        RampCase{"relief2", build_relief2, 230, {0, 0, 115}}, RampCase{"relief2", build_relief2, 231, {0, 0, 57}},
        RampCase{"relief2", build_relief2, 255, {0, 0, 63}}),
    [](const ::testing::TestParamInfo<RampCase>& c) { return std::string(c.param.name) + "_" + std::to_string(c.param.entry); });

using ScenePalettes = FreshShow;

// Blobs1 stores 255, 255, 64 in entry 128, which the DAC holds as 63, 63, 0. Likewise relief1's
// 114 becomes 50 and relief2's 115 becomes 51.
TEST_F(ScenePalettes, UploadShowsTheLowSixBits) {
    palette_blobs1();
    EXPECT_EQ(held(128), Rgb(63, 63, 0));
    EXPECT_EQ(held(255), Rgb(0, 0, 63));
    EXPECT_EQ(held(0), Rgb(0, 0, 0));
    palette_relief1();
    EXPECT_EQ(held(229), Rgb(50, 0, 50));
    palette_relief2();
    EXPECT_EQ(held(230), Rgb(0, 0, 51));
    EXPECT_EQ(held(128), Rgb(0, 0, 0));
    palette_fire();
    EXPECT_EQ(held(255), Rgb(63, 63, 0));
    set_black_palette();
    EXPECT_TRUE(dac_black());
}

using Fades = TimelineTest;

TEST_F(Fades, FadeOutOnBlackReturnsAtOnce) {
    fade_out();
    EXPECT_EQ(timeline_now(), 0);
    EXPECT_TRUE(runs.empty());
}

// Entry 255 sets the length even when another entry is brighter: its 10 gives ten steps, so entry
// 1 stops at 63 - 10 = 53 and never reaches black.
TEST_F(Fades, FadeOutStepsAreSetByEntry255) {
    set_entry(255, 10, 0, 0);
    set_entry(1, 63, 63, 63);
    fade_out();
    // Ten steps of four refreshes each; entry 1 lost one per step.
    EXPECT_EQ(frames_recorded(), 40);
    EXPECT_EQ(timeline_now(), 40000);
    EXPECT_EQ(held(1), Rgb(53, 53, 53));
    EXPECT_EQ(held(255), Rgb(0, 0, 0));
}

TEST_F(Fades, FadeOutReadsTheDacBack) {
    palette_blobs1();  // stored bytes above 63 are held as their low 6 bits
    fade_out();
    // Entry 255 is stored as 192, 192, 127 but held as 0, 0, 63, so the fade takes 63 steps. That
    // is enough to empty every entry, as no held component exceeds 63.
    EXPECT_EQ(frames_recorded(), 63 * 4);
    EXPECT_TRUE(dac_black());
    // Entry 0 starts at zero and must stay there: a step may not wrap a component below 0.
    for (const auto& r : runs) ASSERT_EQ(shown(r, 0), Rgb(0, 0, 0));
}

TEST_F(Fades, FadeInOfUnknownKindDoesNothing) {
    fade_in(3);
    fade_in(0);
    EXPECT_EQ(timeline_now(), 0);
    EXPECT_TRUE(runs.empty());
}

TEST_F(Fades, FadeInFireTakes63StepsOfFourRefreshes) {
    fade_in(FADE_FIRE);
    EXPECT_EQ(frames_recorded(), 252);
    EXPECT_EQ(timeline_now(), 252000);
    // Each step shows its upload for frames 4k-3 .. 4k: three frames during the
    // 50 ms wait, then one at the retrace.
    for (const auto& r : runs) {
        for (std::int64_t f = r.first; f < r.first + r.count; ++f) {
            // Frames count from 1: 1 to 4 give step 1, 5 gives step 2 and 252 gives step 63.
            const int k = static_cast<int>((f + 3) / 4);
            // Each component climbs by one per step and stops at its own target, here 63, 36, 0.
            // At step 40 the entry shows 40, 36, 0.
            ASSERT_EQ(shown(r, 100), Rgb(std::min(k, 63), std::min(k, 36), 0)) << "frame " << f;
            ASSERT_EQ(shown(r, 0), Rgb(0, 0, 0));
        }
    }
    EXPECT_TRUE(dac_holds(built(build_fire_ramp)));
}

TEST_F(Fades, FadeInBlueEndsOnTheBlueRamp) {
    fade_in(FADE_BLUE);
    EXPECT_EQ(frames_recorded(), 252);
    EXPECT_EQ(held(255), Rgb(0, 0, 63));
    // 5 / 4 truncates to 1, a target reached on the first step and held through the other 62.
    EXPECT_EQ(held(5), Rgb(0, 0, 1));
}
