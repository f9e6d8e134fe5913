// Extended precision computed in integers, against the x87 unit that the
// show's rules come from (these tests are built for x86-64, whose long
// double is that unit's 80-bit format), and against worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "scenes/relief.h"
#include "scenes/scenes.h"
#include "video/precision.h"

static_assert(std::numeric_limits<long double>::digits == 64, "the yardstick is the x87 80-bit format");

namespace {
long double hardware(Extended v) {
    const long double m = std::ldexp(static_cast<long double>(v.significand), v.exponent);
    return v.negative ? -m : m;
}

// The kinds of operands the show has: small integers, floats, doubles near
// them, tiny sines, and values spread over many binades.
double operand(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (kind(rng)) {
    case 0: return static_cast<double>(std::uniform_int_distribution<int>(-400, 400)(rng));
    case 1: return static_cast<float>(unit(rng) * 300.0);
    case 2: return unit(rng) * 1e-16;
    case 3: return std::ldexp(unit(rng), std::uniform_int_distribution<int>(-60, 40)(rng));
    default:
        return std::nextafter(static_cast<double>(std::uniform_int_distribution<int>(-200, 200)(rng)),
                              unit(rng) * 1000);
    }
}
}  // namespace

TEST(Extended, ArithmeticAgreesWithTheX87Unit) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        const double x = operand(rng), y = operand(rng);
        const Extended a = extended(x), b = extended(y);
        const long double lx = x, ly = y;
        ASSERT_EQ(hardware(a), lx);
        ASSERT_EQ(hardware(a + b), lx + ly) << x << " + " << y;
        ASSERT_EQ(hardware(a - b), lx - ly) << x << " - " << y;
        ASSERT_EQ(hardware(a * b), lx * ly) << x << " * " << y;
        if (y != 0) {
            ASSERT_EQ(hardware(a / b), lx / ly) << x << " / " << y;
        }
        // Sums and quotients of extended values, then narrowed as where stored.
        const Extended s = a * b + a, q = a / extended(7.0);
        const long double ls = lx * ly + lx, lq = lx / 7.0L;
        ASSERT_EQ(to_double(s), static_cast<double>(ls)) << x << ", " << y;
        ASSERT_EQ(to_float(q), static_cast<float>(lq)) << x;
        ASSERT_EQ(a * b >= a, lx * ly >= lx) << x << ", " << y;
        if (std::fabs(ls) < 2e9) {
            ASSERT_EQ(trunc_to_int(s), static_cast<std::int32_t>(ls)) << x << ", " << y;
        }
    }
}

TEST(Extended, NarrowsTwiceWhereTheX87UnitDoes) {
    // A quotient rounded to 64 bits and then to 53 is not always the
    // quotient rounded once: the integer arithmetic must follow the x87
    // unit there, not the plain division.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> span(1.0, 2.0);
    int twice = 0;
    for (int i = 0; i < 200000; ++i) {
        const double x = span(rng), y = span(rng);
        const auto x87 = static_cast<double>(static_cast<long double>(x) / y);
        ASSERT_EQ(to_double(extended(x) / extended(y)), x87) << x << " / " << y;
        if (x / y != x87) ++twice;
    }
    EXPECT_GT(twice, 0);
    // The show's phases: t / d for its divisors, in steps of its phases.
    for (const float d : {8.0f, 10.0f, 15.0f, 20.0f, 25.0f, 33.0f})
        for (int step = 0; step < 20000; ++step) {
            const float t = static_cast<float>(step) * 0.5f;
            ASSERT_EQ(phase_radians(t, d), static_cast<double>(static_cast<long double>(t) / d)) << t << " / " << d;
        }
}

TEST(Extended, WorkedValues) {
    // Truncation toward zero.
    EXPECT_EQ(trunc_to_int(extended(-0.9)), 0);
    EXPECT_EQ(trunc_to_int(extended(319.99)), 319);
    // 546 / 18.2 reaches 30 and 455 / 18.2 reaches 25 (the double 18.2 is a
    // little below 18.2); 545 / 18.2 is 29.945...
    EXPECT_TRUE(extended(546) / extended(18.2) >= extended(30.0f));
    EXPECT_TRUE(extended(455) / extended(18.2) >= extended(25.0f));
    EXPECT_FALSE(extended(545) / extended(18.2) >= extended(30.0f));
    // cos 270 degrees is about -1.8e-16: 31 of it below 158 is still below
    // 158 with a 64-bit significand (a unit in the last place of 158 is
    // 1.4e-17), so it truncates to 157; rounded to double (whose unit there
    // is 2.8e-14) the sum would be 158.
    const double c270 = std::cos(degree_radians(270));
    ASSERT_LT(c270, -1e-16);
    ASSERT_GT(c270, -1e-15);
    EXPECT_EQ(trunc_to_int(extended(158) + extended(31) * extended(static_cast<float>(c270))), 157);
    EXPECT_EQ(trunc_cosine(100, 9, degree_radians(270)), 99);
    // 0.5 + 0.8 as the relief phase: 1.3 in float.
    EXPECT_EQ(to_float(extended(0.5f) + extended(0.8)), 1.3f);
    // (90 * pi) / 180 is exactly the double pi / 2.
    EXPECT_EQ(degree_radians(90), 1.5707963267948966);
}

namespace {
// Whether a result taken from a sine or cosine value s stays the same when
// s is one unit in the last place higher or lower: then any C library whose
// sin and cos are within that of glibc's gives the same frames. 0 and +-1
// are left out: every library returns them exactly where glibc does (the
// true value lies a tiny fraction of a unit from them, at x = 0 and at the
// double nearest a multiple of pi / 2).
template <typename F>
bool robust(double s, F result) {
    if (s == 0 || s == 1 || s == -1) return true;
    const auto r = result(s);
    return result(std::nextafter(s, 2.0)) == r && result(std::nextafter(s, -2.0)) == r;
}

struct Use {
    const char* what;
    int bad = 0;
    void check(double s, bool ok) {
        if (!ok && ++bad <= 3) ADD_FAILURE() << what << ": sin/cos value " << s << " sits on an edge";
    }
};
}  // namespace

TEST(Extended, NoResultOfTheShowHangsOnTheLastBitOfSineOrCosine) {
    // The degree tables, stored as float.
    Use tables{"degree tables"};
    for (int a = 0; a <= 360; ++a)
        for (const double s : {std::sin(degree_radians(a)), std::cos(degree_radians(a))})
            tables.check(s, robust(s, [](double v) { return static_cast<float>(v); }));
    // The disc and spot outlines: centre + radius * sin or cos, truncated.
    Use outlines{"outlines"};
    for (int i = 0; i < 60; ++i) {
        const double r = degree_radians(180 + 3 * i);
        for (const double s : {std::sin(r), std::cos(r)})
            for (const double c : {160.0, 100.0})
                outlines.check(s, robust(s, [c](double v) { return trunc_to_int(extended(c) + extended(9) * extended(v)); }));
    }
    for (int i = 0; i < 180; ++i) {
        const double r = degree_radians(180 + i);
        outlines.check(std::sin(r), robust(std::sin(r), [](double v) { return trunc_to_int(extended(160) + extended(75) * extended(v)); }));
        outlines.check(std::cos(r), robust(std::cos(r), [](double v) { return trunc_to_int(extended(100) + extended(56) * extended(v)); }));
    }
    // The motions, over more frames than each scene runs at 70 a second:
    // (centre +) factor * sin or cos of the phase t / divisor, truncated.
    Use motions{"motions"};
    auto motion = [&](float t, float divisor, double centre, double factor) {
        const double x = phase_radians(t, divisor);
        for (const double s : {std::sin(x), std::cos(x)})
            motions.check(s, robust(s, [&](double v) { return trunc_to_int(extended(centre) + extended(factor) * extended(v)); }));
    };
    for (int frame = 0; frame < 1500; ++frame)  // discs, 18 s
        for (const float divisor : {8.0f, 10.0f, 15.0f, 18.0f}) motion(static_cast<float>(frame), divisor, 0, 60);
    float phase = 0.0f;
    for (int frame = 0; frame < 2300; ++frame, phase = relief_phase_step(phase)) {  // spotlight, 28 s
        motion(phase, 25.0f, 0, 130);
        motion(phase, 15.0f, 0, 80);
    }
    for (int frame = 0; frame < 2400; ++frame) {  // lens, 30 s
        motion(static_cast<float>(frame), 25.0f, 158, 121);
        motion(static_cast<float>(frame), 20.0f, 97, 62);
    }
    for (int frame = 0; frame < 2000; ++frame) {  // rings, 25 s
        motion(static_cast<float>(frame) * 0.5f, 33.0f, 0, 70);
        motion(static_cast<float>(frame) * 0.5f, 15.0f, 0, 60);
    }
    EXPECT_EQ(tables.bad + outlines.bad + motions.bad, 0);
}
