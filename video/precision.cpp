#include "video/precision.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {
// 128-bit integers: GCC and Clang have them on every 64-bit target and on wasm32.
__extension__ typedef unsigned __int128 Wide;

int top_bit(Wide v) {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    return high != 0 ? 127 - std::countl_zero(high) : 63 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// The value magnitude * 2^exponent, plus a little more when sticky (a part
// below magnitude's last bit that is not zero), rounded to `bits` significant
// bits, to nearest, ties to even. When sticky, magnitude has at least
// bits + 2 significant bits, so the tie test sees it.
Extended round_to(bool negative, Wide magnitude, int exponent, bool sticky, int bits) {
    if (magnitude == 0) return {negative, 0, 0};
    const int drop = top_bit(magnitude) + 1 - bits;
    if (drop > 0) {
        const Wide rest = magnitude & ((Wide{1} << drop) - 1);
        const Wide half = Wide{1} << (drop - 1);
        magnitude >>= drop;
        exponent += drop;
        if (rest > half || (rest == half && (sticky || (magnitude & 1) != 0))) {
            ++magnitude;
            if (top_bit(magnitude) == bits) {  // carried into a new top bit
                magnitude >>= 1;
                ++exponent;
            }
        }
    }
    // Normalise: bit 63 set.
    const int shift = 63 - top_bit(magnitude);
    return {negative, static_cast<std::uint64_t>(magnitude << shift), exponent - shift};
}

Extended round_extended(bool negative, Wide magnitude, int exponent, bool sticky) {
    return round_to(negative, magnitude, exponent, sticky, 64);
}

// The narrowed value as a double, exactly (bits is at most 53).
double narrowed(Extended v, int bits) {
    const Extended r = round_to(v.negative, v.significand, v.exponent, false, bits);
    const double magnitude = std::ldexp(static_cast<double>(r.significand >> (64 - bits)), r.exponent + 64 - bits);
    return v.negative ? -magnitude : magnitude;
}
}  // namespace

Extended extended(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (field == 0) return round_extended(negative, fraction, -1074, false);  // zero or subnormal
    return round_extended(negative, fraction | (std::uint64_t{1} << 52), field - 1075, false);
}

Extended operator+(Extended a, Extended b) {
    if (b.significand == 0) return a;
    if (a.significand == 0) return b;
    // a the larger in magnitude: the greater exponent, or the same and the greater significand.
    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) std::swap(a, b);
    // Both with 62 bits of room below; b shifted to a's scale, what falls
    // off its end kept as sticky.
    constexpr int ROOM = 62;
    const Wide big = Wide{a.significand} << ROOM;
    const int shift = a.exponent - b.exponent;
    Wide small = 0;
    bool sticky = false;
    if (shift < 64 + ROOM) {
        const Wide placed = Wide{b.significand} << ROOM;
        small = placed >> shift;
        sticky = shift > 0 && (placed & ((Wide{1} << shift) - 1)) != 0;
    } else {
        sticky = true;
    }
    const int exponent = a.exponent - ROOM;
    if (a.negative == b.negative) return round_extended(a.negative, big + small, exponent, sticky);
    // The true small part is a little more than `small` when sticky: one
    // less here, and the remainder again a fraction that is not zero.
    const Wide difference = big - small - (sticky ? 1 : 0);
    return round_extended(a.negative, difference, exponent, sticky);
}

Extended operator-(Extended a, Extended b) {
    b.negative = !b.negative;
    return a + b;
}

Extended operator*(Extended a, Extended b) {
    return round_extended(a.negative != b.negative, Wide{a.significand} * b.significand, a.exponent + b.exponent,
                          false);
}

Extended operator/(Extended a, Extended b) {
    if (a.significand == 0) return {a.negative != b.negative, 0, 0};
    // 64 quotient bits or 65 from a.significand * 2^64, two more from the
    // remainder, and whether anything is left.
    const Wide numerator = Wide{a.significand} << 64;
    const Wide first = numerator / b.significand;
    const Wide rest = (numerator % b.significand) << 2;
    const Wide quotient = (first << 2) | (rest / b.significand);
    const bool sticky = rest % b.significand != 0;
    return round_extended(a.negative != b.negative, quotient, a.exponent - 66 - b.exponent, sticky);
}

bool operator>=(Extended a, Extended b) {
    const Extended d = a - b;
    return d.significand == 0 || !d.negative;
}

double to_double(Extended v) { return narrowed(v, 53); }

float to_float(Extended v) {
    // Exact in double after rounding to 24 bits, so the cast is exact too.
    return static_cast<float>(narrowed(v, 24));
}

std::int32_t trunc_to_int(Extended v) {
    std::uint64_t magnitude = 0;
    if (v.exponent >= 0)
        magnitude = v.significand << v.exponent;
    else if (v.exponent > -64)
        magnitude = v.significand >> -v.exponent;
    const auto m = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(v.negative ? -m : m);
}
