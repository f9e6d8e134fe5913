// The smallest box holding every lit pixel of a picture: the show's pixel
// buffers in the unit tests, screenshots of the window in the window tests.
#pragma once

#include <algorithm>
#include <ostream>

// Corners included; all -1 when nothing is lit.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;

    // The box of width x height pixels with its top-left corner at (x, y).
    static constexpr Box sized(int x, int y, int width, int height) {
        return {x, y, x + width - 1, y + height - 1};
    }
    constexpr bool empty() const { return left < 0; }
    constexpr int width() const { return empty() ? 0 : right - left + 1; }
    constexpr int height() const { return empty() ? 0 : bottom - top + 1; }
    bool operator==(const Box&) const = default;
};

inline void PrintTo(const Box& b, std::ostream* os) {
    if (b.empty()) {
        *os << "nothing lit";
        return;
    }
    *os << "x " << b.left << ".." << b.right << ", y " << b.top << ".." << b.bottom << " (" << b.width() << "x"
        << b.height() << ")";
}

// The box of the pixels (x, y), 0 <= x < width, 0 <= y < height, for which
// lit(x, y) is true.
template <class Lit>
Box lit_box(int width, int height, const Lit& lit) {
    Box box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (lit(x, y)) {
                if (box.empty()) box = {x, y, x, y};
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = y;
            }
    return box;
}
