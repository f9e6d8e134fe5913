#include "capture/webm_display.h"

#include <cstddef>

namespace {

// EBML element IDs on the way from the top of the file to the display size.
constexpr std::uint32_t SEGMENT = 0x18538067;
constexpr std::uint32_t TRACKS = 0x1654AE6B;
constexpr std::uint32_t TRACK_ENTRY = 0xAE;
constexpr std::uint32_t TRACK_TYPE = 0x83;
constexpr std::uint32_t VIDEO = 0xE0;
constexpr std::uint32_t DISPLAY_WIDTH = 0x54B0;
constexpr std::uint32_t DISPLAY_HEIGHT = 0x54BA;
constexpr std::uint64_t UNKNOWN = ~std::uint64_t{0};

struct Reader {
    const std::vector<std::uint8_t>& bytes;

    // A variable-length integer at at: its value (with the length marker
    // kept for IDs), its length in bytes; false past the end or malformed.
    bool vint(std::size_t at, bool id, std::uint64_t& value, int& length) const {
        if (at >= bytes.size() || bytes[at] == 0) return false;
        const std::uint8_t first = bytes[at];
        length = 1;
        while (!(first & (0x80 >> (length - 1)))) ++length;
        if (length > 8 || at + static_cast<std::size_t>(length) > bytes.size()) return false;
        value = id ? first : static_cast<std::uint64_t>(first & (0xFF >> length));
        bool all_ones = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
            all_ones = all_ones && bytes[at + static_cast<std::size_t>(i)] == 0xFF;
        }
        if (!id && all_ones) value = UNKNOWN;
        return true;
    }

    // The element at at: its ID, where its data starts and how long it is
    // (to the end of what is read when its size is unknown or runs past it).
    bool element(std::size_t at, std::size_t end, std::uint32_t& id, std::size_t& data, std::size_t& size) const {
        std::uint64_t v, s;
        int n, m;
        if (!vint(at, true, v, n) || n > 4 || !vint(at + static_cast<std::size_t>(n), false, s, m)) return false;
        id = static_cast<std::uint32_t>(v);
        data = at + static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
        if (data > end) return false;
        size = s == UNKNOWN || s > end - data ? end - data : static_cast<std::size_t>(s);
        return true;
    }

    std::uint64_t uint(std::size_t data, std::size_t size) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size && i < 8; ++i) v = v << 8 | bytes[data + i];
        return v;
    }
};

}  // namespace

bool find_display_fields(const std::vector<std::uint8_t>& head, DisplayFields& fields) {
    const Reader r{head};
    const std::size_t end = head.size();
    // The top level: the EBML header, then the Segment.
    std::uint32_t id = 0;
    std::size_t data = 0, size = 0;
    std::size_t at = 0;
    while (at < end && r.element(at, end, id, data, size) && id != SEGMENT) at = data + size;
    if (at >= end || id != SEGMENT) return false;
    // The Segment's children, up to its Tracks.
    const std::size_t segment_end = data + size;
    for (at = data; at < segment_end && r.element(at, segment_end, id, data, size); at = data + size) {
        if (id != TRACKS) continue;
        const std::size_t tracks_end = data + size;
        for (std::size_t t = data; t < tracks_end && r.element(t, tracks_end, id, data, size); t = data + size) {
            if (id != TRACK_ENTRY) continue;
            const std::size_t entry_end = data + size;
            DisplayFields found;
            bool video = false;
            for (std::size_t e = data; e < entry_end && r.element(e, entry_end, id, data, size); e = data + size) {
                if (id == TRACK_TYPE) video = r.uint(data, size) == 1;
                if (id != VIDEO) continue;
                const std::size_t video_end = data + size;
                for (std::size_t v = data; v < video_end && r.element(v, video_end, id, data, size); v = data + size) {
                    if (size < 1 || size > 8) continue;
                    if (id == DISPLAY_WIDTH) {
                        found.width_at = data;
                        found.width_bytes = static_cast<int>(size);
                        found.width = r.uint(data, size);
                    } else if (id == DISPLAY_HEIGHT) {
                        found.height_at = data;
                        found.height_bytes = static_cast<int>(size);
                        found.height = r.uint(data, size);
                    }
                }
            }
            if (video && found.width_bytes > 0 && found.height_bytes > 0) {
                fields = found;
                return true;
            }
        }
        return false;
    }
    return false;
}

std::vector<std::uint8_t> ebml_uint(std::uint64_t value, int bytes) {
    if (bytes < 1 || bytes > 8 || (bytes < 8 && value >> (8 * bytes) != 0)) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return out;
}
