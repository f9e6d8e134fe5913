// Enlarging the picture on the CPU, for displays without a GPU: the same
// picture the GPU path draws, in one pass into the window's own pixels.
#pragma once

#include <cstdint>
#include <vector>

// One output coordinate on one axis: a blend of source pixels a and b,
// weight/256 of b. The picture is first enlarged by the smallest whole
// number n that reaches the output size (nearest neighbour), then sampled
// linearly at the centres of the output pixels, as a GPU's linear filter
// samples a texture; so where the output size is a whole multiple of the
// source size every source pixel becomes a block of n equal pixels.
struct AxisTap {
    int a;
    int b;
    int weight;  // 0..256
};

// (a * (256 - w) + b * w + 128) / 256 in each 8-bit channel.
std::uint32_t blend_argb(std::uint32_t a, std::uint32_t b, int w);

// Output rows first .. end - 1.
struct RowSpan {
    int first;
    int end;
};

// Draws source (ARGB8888, source_w x source_h, row-major) enlarged to
// w x h pixels into out (pitch pixels apart from row to row). The output is
// taken to hold what the last call drew, so only the rows that depend on a
// source row that changed since then are drawn again; after forget(), or at
// another size, all of them are.
class Enlarger {
public:
    // Returns the output rows drawn, in order; none when nothing changed.
    const std::vector<RowSpan>& draw(const std::uint32_t* source, int source_w, int source_h, std::uint32_t* out,
                                     int pitch, int w, int h);

    // The output no longer holds what was drawn (a new or exposed window).
    void forget() { w_ = 0; }

private:
    int source_w_ = 0, source_h_ = 0, w_ = 0, h_ = 0;
    int whole_across_ = 0;  // the scale across when it is a whole number, else 0
    std::vector<AxisTap> columns_, rows_;
    std::vector<std::uint32_t> last_;       // the source last drawn
    std::vector<std::uint8_t> changed_;     // per source row, since the last draw
    std::vector<std::uint32_t> wide_rows_;  // every source row enlarged across: source_h x w
    std::vector<std::uint32_t> blended_;    // a blend of two source rows
    std::vector<RowSpan> drawn_;
};
