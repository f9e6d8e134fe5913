// WebM's display size, set after ffmpeg has written the file.
#pragma once

#include <cstdint>
#include <vector>

// In the head of a WebM file (its first bytes, holding the Tracks element),
// the offsets and byte lengths of the video track's DisplayWidth and
// DisplayHeight values, when both are there.
struct DisplayFields {
    std::uint64_t width_at = 0, height_at = 0;
    int width_bytes = 0, height_bytes = 0;
    std::uint64_t width = 0, height = 0;
};
bool find_display_fields(const std::vector<std::uint8_t>& head, DisplayFields& fields);

// The bytes of value as an EBML unsigned integer of the given length, or
// nothing when it does not fit.
std::vector<std::uint8_t> ebml_uint(std::uint64_t value, int bytes);
