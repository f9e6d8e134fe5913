// The show's floating-point rules in one place. Intermediate results are
// carried in extended precision: a 64-bit significand, rounded to nearest
// (ties to even) after every operation, as the x87 unit carries them. A value
// is narrowed only where it is stored: to double where it goes to sine or
// cosine, to float where it goes into a single-precision variable. Every
// conversion to an integer truncates toward zero.
//
// Extended does this arithmetic in integers, so the results are the same on
// every platform whatever its long double is (x87's 80 bits, plain double,
// or 128-bit quad, as in WebAssembly). It covers the finite values the show
// meets: no infinities, NaNs or results near the ends of double's range.
#pragma once

#include <cmath>
#include <cstdint>

struct Extended {
    bool negative;
    std::uint64_t significand;  // 0, or with bit 63 set
    int exponent;               // the value is significand * 2^exponent
};

// Exact: every double, so every float and every integer of up to 53 bits.
Extended extended(double v);

Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);  // b not zero
bool operator>=(Extended a, Extended b);

// Rounded to nearest (ties to even) where a value is stored.
double to_double(Extended v);
float to_float(Extended v);

// Truncation toward zero to a signed 32-bit integer (the value fits).
std::int32_t trunc_to_int(Extended v);

constexpr double PI = 3.141592653589793;

// A whole-degree angle in radians: (a * pi) / 180 in extended precision,
// rounded to double where it goes to sin or cos.
inline double degree_radians(int a) { return to_double(extended(a) * extended(PI) / extended(180.0)); }

// A motion phase t / divisor in radians, rounded to double for sin or cos.
inline double phase_radians(float t, float divisor) { return to_double(extended(t) / extended(divisor)); }

// trunc(factor * sin(angle)) and trunc(centre + factor * sin(angle)), and the
// same with cosine: the positions and offsets that the scenes take from the
// standard sine and cosine of a double.
inline std::int32_t trunc_sine(double factor, double angle) {
    return trunc_to_int(extended(factor) * extended(std::sin(angle)));
}
inline std::int32_t trunc_cosine(double factor, double angle) {
    return trunc_to_int(extended(factor) * extended(std::cos(angle)));
}
inline std::int32_t trunc_sine(double centre, double factor, double angle) {
    return trunc_to_int(extended(centre) + extended(factor) * extended(std::sin(angle)));
}
inline std::int32_t trunc_cosine(double centre, double factor, double angle) {
    return trunc_to_int(extended(centre) + extended(factor) * extended(std::cos(angle)));
}
