// The window player's CPU enlargement made the plain way: the picture
// enlarged by a whole number n (each pixel an n x n block, n the smallest that
// reaches the output size), then filtered linearly across and then down to
// the output size, sampling at the centres of the output pixels and rounding
// each channel. The yardstick for Enlarger, built into the tests only.
#pragma once

#include <cstdint>
#include <vector>

// source (sw x sh, row-major) as w x h pixels, row-major.
std::vector<std::uint32_t> enlarge_reference(const std::vector<std::uint32_t>& source, int sw, int sh, int w, int h);
