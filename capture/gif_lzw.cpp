#include "capture/gif_lzw.h"

#include <algorithm>
#include <array>

namespace {

constexpr int MAX_CODE_BITS = 12;
constexpr std::uint32_t MAX_CODES = 1u << MAX_CODE_BITS;
// Codes of a window in which a full dictionary is judged, and the pixels a
// choice between two indices looks ahead; both chosen by measurement.
constexpr std::size_t WINDOW = 200;
constexpr std::size_t LOOK_AHEAD = 16;

// The dictionary: strings as (prefix code, next index) pairs, found by open
// addressing in a table that fits the processor's cache. A slot holds the
// pair's key plus one (0: empty) and the string's code.
constexpr std::uint32_t SLOTS = 1u << 14;

struct Dictionary {
    std::array<std::uint32_t, SLOTS> keys{};
    std::array<std::uint16_t, SLOTS> codes{};

    static std::uint32_t slot_of(std::uint32_t key) { return (key * 2654435761u) >> (32 - 14); }

    void clear() { keys.fill(0); }

    // The code of the string prefix + index, or -1, with the slot where it
    // would go.
    int find(std::uint32_t key, std::uint32_t& slot) const {
        for (slot = slot_of(key);; slot = (slot + 1) & (SLOTS - 1)) {
            if (keys[slot] == 0) return -1;
            if (keys[slot] == key) return codes[slot];
        }
    }
};

// Codes packed from the lowest bit up, in sub-blocks of 255 bytes.
class CodeStream {
public:
    explicit CodeStream(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(std::uint32_t code, int bits) {
        buffer_ |= static_cast<std::uint64_t>(code) << filled_;
        filled_ += bits;
        while (filled_ >= 8) {
            byte(static_cast<std::uint8_t>(buffer_));
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }

    void end() {
        if (filled_ > 0) byte(static_cast<std::uint8_t>(buffer_));
        if (block_ > 0) flush();
        out_.push_back(0);
    }

private:
    void byte(std::uint8_t b) {
        bytes_[block_++] = b;
        if (block_ == 255) flush();
    }
    void flush() {
        out_.push_back(static_cast<std::uint8_t>(block_));
        out_.insert(out_.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(block_));
        block_ = 0;
    }

    std::vector<std::uint8_t>& out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
    std::array<std::uint8_t, 255> bytes_{};
    std::size_t block_ = 0;
};

}  // namespace

void gif_lzw(const std::uint8_t* indices, std::size_t count, int min_code_size, std::vector<std::uint8_t>& out,
             const std::uint8_t* alternates) {
    const std::uint32_t clear = 1u << min_code_size;
    const std::uint32_t end_of_information = clear + 1;
    out.push_back(static_cast<std::uint8_t>(min_code_size));
    CodeStream codes(out);
    thread_local Dictionary dictionary;
    dictionary.clear();

    int bits = min_code_size + 1;
    // The last code given to a string; the next string gets the one after.
    std::uint32_t last = end_of_information;
    codes.put(clear, bits);
    if (count == 0) {
        codes.put(end_of_information, bits);
        codes.end();
        return;
    }

    // The code of the string prefix followed by pixel j: with its index,
    // else with its alternate; -1 where the dictionary has neither.
    auto extend = [&](std::uint32_t prefix, std::size_t j, std::uint32_t& slot) {
        const int found = dictionary.find((prefix << 8 | indices[j]) + 1, slot);
        if (found >= 0 || alternates == nullptr || alternates[j] == indices[j]) return found;
        std::uint32_t other;
        return dictionary.find((prefix << 8 | alternates[j]) + 1, other);
    };
    // How many of the pixels after j (at most LOOK_AHEAD) the string of
    // code goes on over.
    auto reach = [&](std::uint32_t code, std::size_t j) {
        std::size_t n = 0;
        std::uint32_t slot;
        for (int next; j + 1 + n < count && n < LOOK_AHEAD && (next = extend(code, j + 1 + n, slot)) >= 0; ++n)
            code = static_cast<std::uint32_t>(next);
        return n;
    };

    // A full dictionary is kept while it serves: once full, the pixels each
    // WINDOW codes cover are compared with the most any such window
    // covered, and below nine tenths of that it starts afresh.
    bool full = false;
    std::size_t window_codes = 0, window_start = 0, best_window = 0;
    auto start_afresh = [&] {
        codes.put(clear, bits);
        dictionary.clear();
        bits = min_code_size + 1;
        last = end_of_information;
        full = false;
    };

    std::uint32_t prefix = indices[0];
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t index = indices[i];
        const std::uint32_t key = (prefix << 8 | index) + 1;
        std::uint32_t slot;
        int found = dictionary.find(key, slot);
        if (alternates != nullptr && alternates[i] != index) {
            // A pixel that may take either index takes the one whose string
            // goes on longer.
            std::uint32_t other_slot;
            const int other = dictionary.find((prefix << 8 | alternates[i]) + 1, other_slot);
            if (found < 0 || (other >= 0 && reach(static_cast<std::uint32_t>(other), i) >
                                                reach(static_cast<std::uint32_t>(found), i)))
                found = other;
        }
        if (found >= 0) {
            prefix = static_cast<std::uint32_t>(found);
            continue;
        }
        codes.put(prefix, bits);
        // The next string starts here, with whichever index goes on longer;
        // the reader adds the string just written followed by that index.
        std::uint32_t start = index;
        if (alternates != nullptr && alternates[i] != index && reach(alternates[i], i) > reach(index, i)) {
            start = alternates[i];
            dictionary.find((prefix << 8 | start) + 1, slot);
        }
        const std::uint32_t added = (prefix << 8 | start) + 1;
        prefix = start;
        if (full) {
            if (++window_codes < WINDOW) continue;
            const std::size_t covered = i - window_start;
            best_window = std::max(best_window, covered);
            window_codes = 0;
            window_start = i;
            if (10 * covered < 9 * best_window) start_afresh();
            continue;
        }
        ++last;
        dictionary.keys[slot] = added;
        dictionary.codes[slot] = static_cast<std::uint16_t>(last);
        // The reader makes each string one code later than this, so the
        // width grows once the code just made no longer fits in it.
        if (last >= (1u << bits) && bits < MAX_CODE_BITS) ++bits;
        if (last == MAX_CODES - 1) {
            full = true;
            window_codes = 0;
            window_start = i;
            best_window = 0;
        }
    }
    codes.put(prefix, bits);
    codes.put(end_of_information, bits);
    codes.end();
}
