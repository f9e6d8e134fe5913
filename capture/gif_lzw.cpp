#include "capture/gif_lzw.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr int MAX_CODE_BITS = 12;
constexpr std::uint32_t MAX_CODES = 1u << MAX_CODE_BITS;
// Codes of a window in which a full dictionary is judged, the pixels a
// choice between two indices looks ahead, and how many pixels further the
// string after a shorter one must reach for it to be taken: all chosen by
// measurement on the title fire.
constexpr std::size_t WINDOW = 100;
constexpr std::size_t LOOK_AHEAD = 8;
constexpr std::size_t GAIN = 3;

// The dictionary: strings as (prefix code, next index) pairs, found by open
// addressing in a table that fits the processor's cache (64 KiB). A slot
// holds the pair's key (prefix << 8 | index) above the string's code; all
// ones is empty, as no string is made from code 4095, the last one.
constexpr int SLOT_BITS = 14;
constexpr std::uint32_t SLOTS = 1u << SLOT_BITS;
constexpr std::uint32_t EMPTY = ~0u;

struct Dictionary {
    std::array<std::uint32_t, SLOTS> slots;

    static std::uint32_t slot_of(std::uint32_t key) { return (key * 2654435761u) >> (32 - SLOT_BITS); }

    void clear() { slots.fill(EMPTY); }

    // The code of the string prefix + index, or -1, with the slot where it
    // would go.
    int find(std::uint32_t key, std::uint32_t& slot) const {
        for (slot = slot_of(key);; slot = (slot + 1) & (SLOTS - 1)) {
            const std::uint32_t s = slots[slot];
            if (s == EMPTY) return -1;
            if (s >> 12 == key) return static_cast<int>(s & 4095);
        }
    }
    void add(std::uint32_t slot, std::uint32_t key, std::uint32_t code) { slots[slot] = key << 12 | code; }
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
        const int found = dictionary.find(prefix << 8 | indices[j], slot);
        if (found >= 0 || alternates == nullptr || alternates[j] == indices[j]) return found;
        std::uint32_t other;
        return dictionary.find(prefix << 8 | alternates[j], other);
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

    // A string of the dictionary from pixel j is held as path[k], the code
    // of its first k + 1 pixels. Its first index, the pixel's own or its
    // alternate, whichever goes on longer.
    auto first_of = [&](std::size_t j) {
        std::uint32_t start = indices[j];
        if (alternates != nullptr && alternates[j] != start && reach(alternates[j], j) > reach(start, j))
            start = alternates[j];
        return static_cast<std::uint16_t>(start);
    };
    // The code of the string of n pixels from j (path) with the next pixel,
    // or -1 where the dictionary has none.
    auto step = [&](const std::uint16_t* path, std::size_t j, std::size_t n) {
        const std::size_t p = j + n;
        if (p >= count) return -1;
        std::uint32_t slot;
        int found = dictionary.find(std::uint32_t{path[n - 1]} << 8 | indices[p], slot);
        if (alternates != nullptr && alternates[p] != indices[p]) {
            // A pixel that may take either index takes the one whose
            // string goes on longer.
            const int other = dictionary.find(std::uint32_t{path[n - 1]} << 8 | alternates[p], slot);
            if (found < 0 || (other >= 0 && reach(static_cast<std::uint32_t>(other), p) >
                                                reach(static_cast<std::uint32_t>(found), p)))
                found = other;
        }
        return found;
    };
    // The string from j, of which the first n codes are known, as far as
    // the dictionary has it; returns its length.
    auto walk = [&](std::size_t j, std::uint16_t* path, std::size_t n) {
        if (n == 0) path[n++] = first_of(j);
        for (int code; (code = step(path, j, n)) >= 0;) path[n++] = static_cast<std::uint16_t>(code);
        return n;
    };
    thread_local std::array<std::uint16_t, 3 * (MAX_CODES + 1)> paths;
    std::uint16_t* current = paths.data();
    std::uint16_t* next = current + MAX_CODES + 1;
    std::uint16_t* other = next + MAX_CODES + 1;

    std::size_t i = 0;
    std::size_t n = walk(0, current, 0);
    for (;;) {
        // The longest string from i is written whole, or one pixel
        // shorter where the string after that reaches at least GAIN pixels
        // further than the one after the whole string. Any string the
        // dictionary has decodes the same; the shorter one costs the reader
        // a code that repeats one it has (the string plus the next index),
        // which the gain must outweigh. On enlarged pictures the strings so
        // fall more often on those of the copy of the row above.
        std::size_t length = n, next_n = 0;
        if (i + n < count) {
            // Both strings after it at once: they do not depend on each
            // other, so the processor looks both up in the same time.
            const std::size_t j = i + n, k = j - 1;
            next[0] = first_of(j);
            next_n = 1;
            bool on = true, other_on = n >= 2;
            std::size_t m = 0;
            if (other_on) other[m++] = first_of(k);
            while (on || other_on) {
                if (on) {
                    const int code = step(next, j, next_n);
                    if (code >= 0) next[next_n++] = static_cast<std::uint16_t>(code);
                    else on = false;
                }
                if (other_on) {
                    if (!on && m >= next_n + GAIN) break;
                    const int code = step(other, k, m);
                    if (code >= 0) other[m++] = static_cast<std::uint16_t>(code);
                    else other_on = false;
                }
            }
            if (n >= 2 && m >= next_n + GAIN) {
                length = n - 1;
                next_n = walk(k, other, m);
                std::swap(next, other);
            }
        }
        const std::uint32_t code = current[length - 1];
        codes.put(code, bits);
        i += length;
        if (i >= count) break;
        if (full) {
            if (++window_codes == WINDOW) {
                const std::size_t covered = i - window_start;
                best_window = std::max(best_window, covered);
                window_codes = 0;
                window_start = i;
                if (10 * covered < 9 * best_window) {
                    codes.put(clear, bits);
                    dictionary.clear();
                    bits = min_code_size + 1;
                    last = end_of_information;
                    full = false;
                    n = walk(i, current, 0);
                    continue;
                }
            }
        } else {
            // The reader adds the string just written followed by the next
            // one's first index: a new string, or one it has already.
            const std::uint32_t key = code << 8 | next[0];
            std::uint32_t slot;
            if (dictionary.find(key, slot) < 0) dictionary.add(slot, key, last + 1);
            ++last;
            // The reader makes each string one code later than this, so the
            // width grows once the code just made no longer fits in it.
            if (last >= (1u << bits) && bits < MAX_CODE_BITS) ++bits;
            if (last == MAX_CODES - 1) {
                full = true;
                window_codes = 0;
                window_start = i;
                best_window = 0;
            }
            // The string just added may carry the next one further.
            if (next[next_n - 1] == code) next_n = walk(i, next, next_n);
        }
        std::swap(current, next);
        n = next_n;
    }
    // The reader makes each string one code later than this coder, and so
    // by the end code has made them all: it takes the width the reader's
    // next code would have.
    if (last + 1 >= (1u << bits) && bits < MAX_CODE_BITS) ++bits;
    codes.put(end_of_information, bits);
    codes.end();
}
