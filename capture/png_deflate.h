// A PNG's picture data compressed again at another zlib level: the same
// chunks and the same filtered rows, so the same pixels, in fewer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/pipeline.h"

// The PNG in data with its IDAT chunks made one, deflated at level (0..9),
// into out. Returns false, out untouched, for what is not a whole PNG; the
// original is kept when the new data would not be smaller.
bool recompress_png(const std::uint8_t* data, std::size_t size, int level, std::vector<std::uint8_t>& out);

// The frames of inner, each compressed again at level as it is prepared.
std::unique_ptr<PreparedFrame> recompressed_frame(std::unique_ptr<PreparedFrame> inner, int level);
