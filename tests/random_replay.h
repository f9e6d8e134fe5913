// The show's random generator followed independently from its initial state,
// so tests can tell which draws a routine made.
#pragma once

#include <cstdint>

struct Replay {
    std::uint32_t state = 1;
    int next() {
        state = state * 22695477u + 1u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
    void skip(long n) {
        for (long i = 0; i < n; ++i) next();
    }
};
