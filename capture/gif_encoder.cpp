#include "capture/gif_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "capture/gif_lzw.h"

namespace {

constexpr int LONGEST_DELAY = 65535;  // hundredths of a second, what a frame's delay holds

// The colours an image draws, each given the next index as it first
// appears. A frame's colours come from a 256-entry colour table, so a
// table of 512 slots is never more than half full.
class ColourTable {
public:
    void clear() {
        keys_.fill(0);
        count_ = 0;
    }
    // The colour's index, given it if new; -1 when 256 are taken.
    int index(std::uint32_t colour) {
        const std::uint32_t key = colour | 0x1000000;
        for (std::uint32_t s = (colour * 2654435761u) >> 23;; s = (s + 1) & 511) {
            if (keys_[s] == key) return values_[s];
            if (keys_[s] == 0) {
                if (count_ == 256) return -1;
                keys_[s] = key;
                values_[s] = static_cast<std::uint8_t>(count_);
                colours_[static_cast<std::size_t>(count_)] = colour;
                return count_++;
            }
        }
    }
    // Takes the next index for no colour (the transparent one).
    void skip() { colours_[static_cast<std::size_t>(count_++)] = 0; }
    // The colour's index, or -1 where it has none.
    int find(std::uint32_t colour) const {
        const std::uint32_t key = colour | 0x1000000;
        for (std::uint32_t s = (colour * 2654435761u) >> 23;; s = (s + 1) & 511) {
            if (keys_[s] == key) return values_[s];
            if (keys_[s] == 0) return -1;
        }
    }
    // The index of the colour nearest to this one (squared distance).
    int nearest(std::uint32_t colour) const {
        int best = 0;
        long best_distance = -1;
        for (int i = 0; i < count_; ++i) {
            long d = 0;
            for (int shift : {0, 8, 16}) {
                const long c = static_cast<long>((colour >> shift) & 255) - static_cast<long>((colours_[static_cast<std::size_t>(i)] >> shift) & 255);
                d += c * c;
            }
            if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
        }
        return best;
    }
    int count() const { return count_; }
    std::uint32_t colour(int i) const { return colours_[static_cast<std::size_t>(i)]; }

private:
    std::array<std::uint32_t, 512> keys_{};
    std::array<std::uint8_t, 512> values_{};
    std::array<std::uint32_t, 256> colours_{};
    int count_ = 0;
};

// Bits of the smallest colour table, 2 .. 256 entries, that holds entries.
int table_bits(int entries) {
    int bits = 1;
    while ((1 << bits) < entries) ++bits;
    return bits;
}

}  // namespace

std::int64_t gif_hundredths(std::int64_t j, Rate rate) { return (200 * j * rate.den + rate.num) / (2 * rate.num); }

GifEncoder::GifEncoder(int width, int height, int scale_x, int scale_y, Rate rate, std::uint8_t pixel_aspect)
    : width_(width), height_(height), scale_x_(scale_x), scale_y_(scale_y), rate_(rate) {
    for (const char c : {'G', 'I', 'F', '8', '9', 'a'}) out_.push_back(static_cast<std::uint8_t>(c));
    word(width * scale_x);
    word(height * scale_y);
    out_.insert(out_.end(), {0, 0, pixel_aspect});  // no global colour table, background 0
    // Loop forever: the application extension's loop count 0.
    const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    for (std::size_t i = 0; i + 1 < sizeof loop; ++i) out_.push_back(static_cast<std::uint8_t>(loop[i]));
}

void GifEncoder::word(int value) {
    out_.push_back(static_cast<std::uint8_t>(value & 255));
    out_.push_back(static_cast<std::uint8_t>(value >> 8 & 255));
}

void GifEncoder::add(const std::uint32_t* canvas, std::int64_t frames) {
    const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (started_ && std::memcmp(canvas, previous_.data(), pixels * sizeof canvas[0]) == 0) {
        pending_frames_ += frames;
        return;
    }
    flush_pending();
    encode(canvas);
    previous_.assign(canvas, canvas + pixels);
    pending_frames_ = frames;
    started_ = true;
}

void GifEncoder::finish() {
    flush_pending();
    out_.push_back(0x3B);
}

// The Graphic Control Extension: the delay, and the previous image left in
// place under this one.
void GifEncoder::control(int delay, bool transparent, int transparent_index) {
    out_.insert(out_.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>(1 << 2 | (transparent ? 1 : 0))});
    word(delay);
    out_.insert(out_.end(), {static_cast<std::uint8_t>(transparent_index), 0});
}

void GifEncoder::flush_pending() {
    if (pending_frames_ == 0) return;
    std::int64_t delay = gif_hundredths(pending_start_ + pending_frames_, rate_) - gif_hundredths(pending_start_, rate_);
    bool first = true;
    // A delay longer than a frame holds goes on in images of one
    // transparent pixel.
    do {
        const int part = static_cast<int>(std::min<std::int64_t>(delay, LONGEST_DELAY));
        if (first) {
            control(part, pending_transparent_, pending_transparent_index_);
            out_.insert(out_.end(), pending_.begin(), pending_.end());
        } else {
            control(part, true, 0);
            const std::uint8_t image[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0};
            out_.insert(out_.end(), image, image + sizeof image);
            const std::uint8_t pixel = 0;
            gif_lzw(&pixel, 1, 2, out_);
        }
        first = false;
        delay -= part;
    } while (delay > 0);
    pending_start_ += pending_frames_;
    pending_frames_ = 0;
}

void GifEncoder::encode(const std::uint32_t* canvas) {
    // The rectangle that changed: the whole canvas for the first frame.
    int left = 0, top = 0, right = width_, bottom = height_;
    const std::uint32_t* before = started_ ? previous_.data() : nullptr;
    auto at = [&](const std::uint32_t* frame, int x, int y) {
        return frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    };
    auto row_changed = [&](int y) {
        return std::memcmp(canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                           before + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                           static_cast<std::size_t>(width_) * sizeof canvas[0]) != 0;
    };
    if (before != nullptr) {
        while (!row_changed(top)) ++top;  // some row changed, or add merged the frame
        while (!row_changed(bottom - 1)) --bottom;
        left = width_;
        right = 0;
        for (int y = top; y < bottom; ++y) {
            int l = 0, r = width_;
            while (l < left && at(canvas, l, y) == at(before, l, y)) ++l;
            while (r > right && at(canvas, r - 1, y) == at(before, r - 1, y)) --r;
            left = std::min(left, l);
            right = std::max(right, r);
        }
    }
    const int w = right - left, h = bottom - top;

    // Each changed pixel its colour's index, each unchanged one the
    // transparent index after them; if the changed pixels take all 256,
    // every pixel of the rectangle its colour.
    thread_local ColourTable colours;
    colours.clear();
    indices_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    alternates_.resize(indices_.size());
    bool transparent = before != nullptr;
    bool full = false;
    for (int y = top; y < bottom && !full; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t c = at(canvas, x, y);
            if (transparent && c == at(before, x, y)) continue;
            if (colours.index(c) < 0) {
                full = true;
                break;
            }
        }
    // Transparency only where some pixel of the rectangle is unchanged and
    // an index is left for it.
    if (transparent && colours.count() == 256) transparent = false;
    if (transparent) {
        bool unchanged = false;
        for (int y = top; y < bottom && !unchanged; ++y)
            for (int x = left; x < right && !unchanged; ++x) unchanged = at(canvas, x, y) == at(before, x, y);
        transparent = unchanged;
    }
    const int transparent_index = transparent ? colours.count() : 0;
    if (transparent) colours.skip();  // the transparent index, after the colours
    std::size_t k = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x, ++k) {
            const std::uint32_t c = at(canvas, x, y);
            if (transparent && c == at(before, x, y)) {
                // Transparent, or its own colour where the table has it,
                // whichever makes the longer string.
                const int own = colours.find(c);
                indices_[k] = static_cast<std::uint8_t>(transparent_index);
                alternates_[k] = static_cast<std::uint8_t>(own >= 0 ? own : transparent_index);
                continue;
            }
            // More than 256 colours happen only where a border's black is
            // not among the show's colours: the nearest one stands in.
            const int i = colours.index(c);
            indices_[k] = static_cast<std::uint8_t>(i >= 0 ? i : colours.nearest(c));
            alternates_[k] = indices_[k];
        }

    const int entries = std::max(2, colours.count());
    const int bits = table_bits(entries);

    pending_.clear();
    auto word_to = [&](int value) {
        pending_.push_back(static_cast<std::uint8_t>(value & 255));
        pending_.push_back(static_cast<std::uint8_t>(value >> 8 & 255));
    };
    pending_.push_back(0x2C);
    word_to(left * scale_x_);
    word_to(top * scale_y_);
    word_to(w * scale_x_);
    word_to(h * scale_y_);
    pending_.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));  // a local colour table of 1 << bits
    for (int i = 0; i < (1 << bits); ++i) {
        const std::uint32_t c = i < colours.count() ? colours.colour(i) : 0;
        pending_.insert(pending_.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8 & 255),
                                         static_cast<std::uint8_t>(c & 255)});
    }
    pending_transparent_ = transparent;
    pending_transparent_index_ = transparent_index;

    // The file's pixels: each index scale_x times across, each row scale_y
    // times down.
    const std::size_t out_w = static_cast<std::size_t>(w) * static_cast<std::size_t>(scale_x_);
    const std::size_t out_size = out_w * static_cast<std::size_t>(h) * static_cast<std::size_t>(scale_y_);
    auto enlarge = [&](const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to) {
        to.resize(out_size);
        std::uint8_t* o = to.data();
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = from.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            std::uint8_t* first = o;
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < scale_x_; ++s) *o++ = row[x];
            for (int s = 1; s < scale_y_; ++s, o += out_w) std::memcpy(o, first, out_w);
        }
    };
    enlarge(indices_, enlarged_);
    enlarge(alternates_, enlarged_alternates_);
    gif_lzw(enlarged_.data(), enlarged_.size(), std::max(2, bits), pending_,
            transparent ? enlarged_alternates_.data() : nullptr);
}
