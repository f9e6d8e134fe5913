// The fast scene kernels against their plain pixel-by-pixel versions, bit for
// bit: over random and extreme buffers, at the extremes of offsets, factors
// and centres, and over the frames of the real scene loops.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "scenes/blobs.h"
#include "scenes/lens.h"
#include "scenes/opening.h"
#include "scenes/relief.h"
#include "scenes/ring.h"
#include "tests/reference/scene_kernels.h"
#include "tests/scene_support.h"
#include "text/pictures.h"

namespace {

std::unique_ptr<PixelBuffer> new_buffer() { return std::make_unique<PixelBuffer>(); }

// "" when a and b are equal, else the first differing pixel.
std::string difference(const PixelBuffer& a, const PixelBuffer& b) {
    // The scan goes row by row, so the pixel reported is the topmost difference, which need not be
    // the first one a column-by-column pass got wrong.
    for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i)
        if (a.pixels[i] != b.pixels[i])
            return "pixel " + std::to_string(i % SCREEN_WIDTH) + "," + std::to_string(i / SCREEN_WIDTH) + ": " +
                   std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
    return "";
}

// From start, the reference pass and the fast pass into two buffers; the
// fast result is left in start.
std::string compare_pass(PixelBuffer& start, void (*fast)(PixelBuffer&), void (*reference)(PixelBuffer&)) {
    // The copy must be taken before either pass runs, because both work in place.
    auto expected = new_buffer();
    *expected = start;
    reference(*expected);
    fast(start);
    // In the message the reference value comes first and the fast one second.
    return difference(*expected, start);
}

// Buffer contents for the in-place passes: noise, saturation, values around
// the thresholds of the rules, isolated bright pixels and stripes.
struct Fill {
    const char* name;
    // The generator comes by reference, so the draws of one pixel move it on for the next.
    std::function<std::uint8_t(std::mt19937&, int x, int y)> value;
};

const Fill noise{"noise", [](std::mt19937& g, int, int) { return static_cast<std::uint8_t>(g()); }};
// For fire the mean of 255 is above 154 and stays 255, while smoke and decay bring the first pixel
// they compute down to 254 and 253.
const Fill saturated{"all 255", [](std::mt19937&, int, int) { return std::uint8_t{255}; }};
// Values 0..8 keep sums near the cut-offs: smoke leaves a pixel alone for sums below 4, decay for
// sums below 8.
const Fill small_values{"small values", [](std::mt19937& g, int, int) { return static_cast<std::uint8_t>(g() % 9); }};
const Fill sparse{"sparse",
                  [](std::mt19937& g, int, int) { return static_cast<std::uint8_t>(g() % 40 == 0 ? g() : 0); }};
// The stripes slant, moving two columns left per row (x = 5 in row 0, x = 3 in row 1), so a pass
// that mixes up its horizontal and vertical neighbours gets different sums.
const Fill stripes{"stripes", [](std::mt19937&, int x, int y) {
                       return static_cast<std::uint8_t>((x + 2 * y) % 5 == 0 ? 255 : 0);
                   }};
const Fill* const fills[] = {&noise, &saturated, &small_values, &sparse, &stripes};

// The row-by-row order decides which draw lands on which pixel, so a given seed repeats the same
// buffer.
void fill_with(PixelBuffer& b, const Fill& f, std::mt19937& g) {
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) b.pixels[y * SCREEN_WIDTH + x] = f.value(g, x, y);
}

struct Pass {
    const char* name;
    void (*fast)(PixelBuffer&);
    void (*reference)(PixelBuffer&);
};

// A pass added here is run over each of the fills, four rounds each.
const Pass passes[] = {
    {"fire", fire_propagate, fire_propagate_reference},
    {"smoke", smoke_pass, smoke_pass_reference},
    {"decay", decay_pass, decay_pass_reference},
};

}  // namespace

using KernelTest = SceneTest;

TEST_F(KernelTest, InPlacePassesMatchOverPreparedBuffers) {
    // One generator runs on through all the fills, so the passes meet different noise, yet a
    // failure can be repeated.
    std::mt19937 g(20240611);
    auto b = new_buffer();
    for (const Pass& pass : passes)
        for (const Fill* f : fills) {
            // Refilling drops what the previous pair left behind. The assertion ends the test at
            // the first mismatch, as later rounds would start from a wrong buffer.
            fill_with(*b, *f, g);
            // Several passes in a row, each from the state the last one left.
            for (int round = 0; round < 4; ++round)
                ASSERT_EQ(compare_pass(*b, pass.fast, pass.reference), "")
                    << pass.name << ", " << f->name << ", pass " << round;
        }
}

TEST_F(KernelTest, FireMatchesOverTheFramesOfTheTitleFire) {
    auto b = new_buffer();
    std::memset(b->pixels, 0, PIXEL_BUFFER_BYTES);
    for (int frame = 0; frame < 400; ++frame) {
        // Seeded once per frame, before compare_pass takes its copy, so both versions climb from
        // the same bottom rows. The rest of the buffer carries over from the last frame.
        fire_seed_row(*b);
        ASSERT_EQ(compare_pass(*b, fire_propagate, fire_propagate_reference), "") << "frame " << frame;
    }
}

TEST_F(KernelTest, SmokeMatchesOverTheFramesOfBothBlobVariants) {
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    auto b = new_buffer();
    // The divisor changes the path of the discs: at t = 2 the first offset is 7 for 15 and 6 for
    // 18.
    for (std::int16_t divisor : {15, 18}) {
        // Cleared again so the second divisor starts without the smoke of the first.
        std::memset(b->pixels, 0, PIXEL_BUFFER_BYTES);
        for (int frame = 0; frame < 400; ++frame) {
            const BlobOffsets o = blob_offsets(static_cast<float>(frame), divisor);
            draw_discs(disc, o, *b);
            ASSERT_EQ(compare_pass(*b, smoke_pass, smoke_pass_reference), "")
                << "divisor " << divisor << ", frame " << frame;
        }
    }
}

TEST_F(KernelTest, DecayMatchesOverTheFramesOfTheRing) {
    RingTables tables;
    build_ring_tables(tables);
    auto b = new_buffer();
    std::memset(b->pixels, 0, PIXEL_BUFFER_BYTES);
    float t = 0.0f;
    // Steps of 0.5 are exact in a float, so t is half the frame number without drift and ends at
    // 199.5.
    for (int frame = 0; frame < 400; ++frame, t = t + 0.5f) {
        const RingFactors f = ring_factors(t);
        draw_rings(tables, f, *b);
        ASSERT_EQ(compare_pass(*b, decay_pass, decay_pass_reference), "") << "frame " << frame;
    }
}

TEST_F(KernelTest, RingPointsMatchForEveryFactorAndAngle) {
    RingTables tables;
    build_ring_tables(tables);
    // ring_factors gives A within -70..70 and B within -60..60. x1 and y2
    // follow A alone, y1 and x2 B alone: 141 pairs cover every A and, as 37
    // and 121 are coprime, every B.
    for (int i = 0; i <= 140; ++i) {
        // The remainder is taken before -60 is added: i = 4 gives A = -66 and 148 % 121 = 27, so B
        // = -33. The first 121 values of i meet each B once; the other 20 repeat some with new
        // values of A.
        const RingFactors f{static_cast<std::int16_t>(-70 + i), static_cast<std::int16_t>(-60 + i * 37 % 121)};
        for (int a = 0; a < RING_ANGLES; ++a)
            ASSERT_EQ(ring_points(tables, f, a), ring_points_reference(tables, f, a))
                << "A " << f.a_factor << ", B " << f.b_factor << ", a " << a;
    }
}

class ShadeKernelTest : public SceneTest {
protected:
    SpanEntry spot[SPOT_ENTRIES];
    void SetUp() override {
        // This override replaces the base SetUp, so the base has to be called for its own
        // preparation to happen.
        SceneTest::SetUp();
        build_spot_table(spot);
    }

    // Both shadings from the same backbuffer contents.
    static std::string compare_shading(const SpanEntry (&table)[SPOT_ENTRIES], SpotOffsets o,
                                       const PixelBuffer& start) {
        auto expected = new_buffer(), got = new_buffer();
        *expected = start;
        *got = start;
        // Both read the same picture but write to separate copies, so a stray write by the fast
        // version shows up even where the reference skips the pixel.
        shade_spot_reference(table, o, *picture, *expected);
        shade_spot(table, o, *picture, *got);
        return difference(*expected, *got);
    }
};

TEST_F(ShadeKernelTest, MatchesAlongThePathOverBothPictures) {
    auto zero = new_buffer();
    std::memset(zero->pixels, 0, PIXEL_BUFFER_BYTES);
    for (void (*make)() : {make_first_intro_picture, make_see_you_picture}) {
        // Cleared so that nothing of the first picture can remain under the second.
        fill_buffer(picture, 0);
        make();
        float t = 0.0f;
        for (int frame = 0; frame < 400; ++frame) {
            const SpotOffsets o = spot_offsets(t);
            // Stepped after the offsets are taken, so frame 0 uses phase 0. Each phase comes from
            // the one before, so any rounding in the step carries along the path.
            t = relief_phase_step(t);
            ASSERT_EQ(compare_shading(spot, o, *zero), "") << "frame " << frame << ", offset " << o.ox << "," << o.oy;
        }
    }
}

TEST_F(ShadeKernelTest, MatchesAtExtremeOffsetsOverNoise) {
    std::mt19937 g(77);
    fill_with(*picture, noise, g);
    auto start = new_buffer();
    fill_with(*start, noise, g);  // untouched pixels must keep their values
    // Spans are symmetric about 159.5 and columns 1..318 get shaded. An offset of 159 moves column
    // 159 to 318 and drops the right half; -159 moves column 160 to 1 and drops the left half. At
    // 32767 the sum wraps: column 100 gives 32867, which is -32669 in 16 bits and is skipped.
    const std::int16_t xs[] = {-32768, -400, -318, -317, -159, -130, -1, 0, 1, 130, 158, 159, 317, 318, 400, 32767};
    const std::int16_t ys[] = {-32768, -300, -155, -154, -80, -1, 0, 1, 80, 154, 155, 300, 32767};
    for (std::int16_t ox : xs)
        for (std::int16_t oy : ys)
            ASSERT_EQ(compare_shading(spot, {ox, oy}, *start), "") << "offset " << ox << "," << oy;
}

TEST_F(ShadeKernelTest, MatchesForRandomTablesAndOffsets) {
    // Any x0 within 0..160 and any row: spans overlap, repeat, vanish, and
    // rows wrap in 16 bits.
    std::mt19937 g(4242);
    fill_with(*picture, noise, g);
    auto start = new_buffer();
    fill_with(*start, sparse, g);
    SpanEntry table[SPOT_ENTRIES];
    for (int trial = 0; trial < 300; ++trial) {
        // One trial in three draws rows and oy from the full 16-bit range. Their sum can wrap back
        // into the picture: -32700 + -32736 = -65436 becomes row 100, while the slope term still
        // uses the unshifted row.
        const bool wide_rows = trial % 3 == 0;
        for (SpanEntry& e : table) {
            // An x0 of 160 gives an empty span and 0 gives the full 320 columns.
            e.x0 = static_cast<std::int16_t>(g() % 161);
            e.y = static_cast<std::int16_t>(wide_rows ? static_cast<int>(g() % 65536) - 32768
                                                      : static_cast<int>(g() % 260) - 30);
        }
        // Braces evaluate from left to right, so ox takes its draw before oy and a trial can be
        // repeated.
        const SpotOffsets o{static_cast<std::int16_t>(static_cast<int>(g() % 700) - 350),
                            static_cast<std::int16_t>(wide_rows ? static_cast<int>(g() % 65536) - 32768
                                                                : static_cast<int>(g() % 300) - 150)};
        ASSERT_EQ(compare_shading(table, o, *start), "") << "trial " << trial;
    }
}

class LensKernelTest : public SceneTest {
protected:
    LensTables tables;
    void SetUp() override {
        SceneTest::SetUp();
        build_lens_tables(tables);
    }

    // Several samples can land on one pixel and the last write stays, so equality also depends on
    // the order: in the reference, radius by radius outwards and by rising angle within each.
    std::string compare_lens(LensCentre c, const PixelBuffer& start) {
        auto expected = new_buffer(), got = new_buffer();
        *expected = start;
        *got = start;
        draw_lens_reference(tables, c, *picture, *expected);
        draw_lens(tables, c, *picture, *got);
        return difference(*expected, *got);
    }
};

// A lens that works out its offsets at one centre and moves them to others depends on this. If
// base puts a sample at x = 170, 12 to the right of 158, the same sample must be at 49 when cx is
// 37.
TEST_F(LensKernelTest, SampleOffsetsAreTheSameForEveryCentreOfThePath) {
    // x depends on cx alone and y on cy alone; lens_centre keeps cx within
    // 37..279 and cy within 35..159.
    const LensCentre base{158, 97};
    for (int r = 0; r <= LENS_RADIUS; ++r)
        for (int a = 0; a < LENS_ANGLES; ++a) {
            const LensPoint p = lens_sample(tables, base, r, a);
            for (std::int16_t cx = 37; cx <= 279; ++cx)
                ASSERT_EQ(lens_sample(tables, {cx, base.cy}, r, a).x - cx, p.x - base.cx)
                    << "cx " << cx << ", r " << r << ", a " << a;
            for (std::int16_t cy = 35; cy <= 159; ++cy)
                ASSERT_EQ(lens_sample(tables, {base.cx, cy}, r, a).y - cy, p.y - base.cy)
                    << "cy " << cy << ", r " << r << ", a " << a;
        }
}

TEST_F(LensKernelTest, MatchesAlongThePathAndAtTheExtremeCentres) {
    fill_buffer(picture, 0);
    make_greetings_picture();
    // The lens is drawn over the picture it reads from. start stays unchanged from frame to frame,
    // so no earlier lens is left in it.
    auto start = new_buffer();
    *start = *picture;
    for (int frame = 0; frame < 400; ++frame) {
        const LensCentre c = lens_centre(static_cast<float>(frame));
        ASSERT_EQ(compare_lens(c, *start), "") << "frame " << frame;
    }
    // Noise in both buffers, so each destination shows which sample won.
    std::mt19937 g(99);
    fill_with(*picture, noise, g);
    // Drawn on from the same generator, so the two buffers differ. With equal contents, a sample
    // copied onto its own position would leave no trace.
    fill_with(*start, noise, g);
    // The ends of the path's range, one step inside each end, and the middle, in all 25
    // combinations.
    for (std::int16_t cx : {37, 38, 158, 278, 279})
        for (std::int16_t cy : {35, 36, 97, 158, 159})
            ASSERT_EQ(compare_lens({cx, cy}, *start), "") << "centre " << cx << "," << cy;
}
