// GIF's LZW compression of one image's colour indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends to out the image data as a GIF file holds it: the minimum code
// size byte, the codes of indices[0 .. count - 1] in sub-blocks of at most
// 255 bytes, and the empty block that ends them. min_code_size is 2 .. 8 and
// every index is below 1 << min_code_size. A string may be written one
// pixel shorter than the longest the dictionary has, where the string
// after it reaches further; a full dictionary is kept while it serves, then
// starts afresh (a clear code).
// alternates, if not nullptr, holds for each pixel a second index it may
// take instead (the same index where it has none): a pixel that may be
// drawn or left transparent. Where the string so far goes on with either,
// the longer match is taken, index first.
void gif_lzw(const std::uint8_t* indices, std::size_t count, int min_code_size, std::vector<std::uint8_t>& out,
             const std::uint8_t* alternates = nullptr);
