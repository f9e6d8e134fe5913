#include "capture/png_frames.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"

namespace {

// zlib's level, and its strategy for enlarged frames, chosen by measurement.
constexpr int PNG_LEVEL = 3;
constexpr int PNG_STRATEGY = Z_RLE;

class PngFrame : public PreparedFrame {
public:
    PngFrame(int width, int height, int picture_width, int picture_height, int level, bool native)
        : level_(level),
          native_(native),
          width_(width),
          height_(height),
          picture_width_(picture_width),
          picture_height_(picture_height),
          scaler_(make_scaler(picture_width, picture_height)),
          border_(picture_width != width || picture_height != height),
          // The border's indices stay 0, black's, from frame to frame.
          indices_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0),
          png_(indices_.size() / 4 + 4096) {
        for (std::size_t x = 0; x < scaler_.source_x.size(); ++x)
            if (x == 0 || scaler_.source_x[x] != scaler_.source_x[x - 1]) columns_.push_back(scaler_.source_x[x]);
    }

    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        if (index_colours(pixels, dac)) {
            enlarge_indices(pixels);
            // As few bits an index as the palette needs.
            const int depth = colours_ <= 2 ? 1 : colours_ <= 4 ? 2 : colours_ <= 16 ? 4 : 8;
            compress_rows(indices_.data(), static_cast<std::size_t>(width_), depth, false);
            write_png(depth, COLOUR_TYPE_PALETTE);
            return;
        }
        compress_rows(rgb(pixels, dac), static_cast<std::size_t>(width_) * 3, 8, true);
        write_png(8, COLOUR_TYPE_RGB);
    }

    std::size_t memory() const override { return indices_.size() + png_.capacity() + idat_.capacity() + other_.capacity(); }

private:
    static constexpr std::uint8_t COLOUR_TYPE_RGB = 2;
    static constexpr std::uint8_t COLOUR_TYPE_PALETTE = 3;

    // The file: the signature, then its chunks, each its length, its type,
    // its data and the CRC-32 of type and data. sRGB and the palette come
    // before the image data, as PNG has it; pHYs only with --native.
    void write_png(int depth, std::uint8_t colour_type) {
        static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        png_.assign(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
        std::uint8_t header[13];
        put32(header, static_cast<std::uint32_t>(width_));
        put32(header + 4, static_cast<std::uint32_t>(height_));
        header[8] = static_cast<std::uint8_t>(depth);
        header[9] = colour_type;
        header[10] = 0;  // deflate
        header[11] = 0;  // the five filters
        header[12] = 0;  // not interlaced
        chunk("IHDR", header, sizeof header);
        const std::uint8_t perceptual = 0;
        chunk("sRGB", &perceptual, 1);
        if (colour_type == COLOUR_TYPE_PALETTE) chunk("PLTE", palette_, 3 * colours_);
        if (native_) {
            // The show's pixels are shown 4:3 on 320x200: 6 to a unit across
            // and 5 down, each five sixths as wide as it is high; the unit
            // is none (0), only their ratio.
            std::uint8_t phys[9] = {};
            put32(phys, 6);
            put32(phys + 4, 5);
            chunk("pHYs", phys, sizeof phys);
        }
        // A chunk holds less than 2 GiB: larger image data would go on in
        // further IDAT chunks, which PNG joins into one stream.
        constexpr std::size_t most = std::size_t{1} << 30;
        for (std::size_t at = 0; at < idat_.size(); at += most)
            chunk("IDAT", idat_.data() + at, std::min(most, idat_.size() - at));
        chunk("IEND", nullptr, 0);
        data_ = png_.data();
        size_ = png_.size();
    }

    void chunk(const char (&type)[5], const std::uint8_t* data, std::size_t size) {
        const std::size_t at = png_.size();
        png_.resize(at + 12 + size);
        std::uint8_t* out = png_.data() + at;
        put32(out, static_cast<std::uint32_t>(size));
        std::memcpy(out + 4, type, 4);
        if (size > 0) std::memcpy(out + 8, data, size);
        const uLong crc = crc32_z(crc32(0, Z_NULL, 0), out + 4, 4 + size);
        put32(out + 8 + size, static_cast<std::uint32_t>(crc));
    }

    static void put32(std::uint8_t* to, std::uint32_t v) {
        to[0] = static_cast<std::uint8_t>(v >> 24);
        to[1] = static_cast<std::uint8_t>(v >> 16);
        to[2] = static_cast<std::uint8_t>(v >> 8);
        to[3] = static_cast<std::uint8_t>(v);
    }

    // The zlib stream of the image data into idat_, compressed here row by
    // row, as PNG has it: a row that repeats the one above goes with the Up
    // filter, which makes it zeros, the others unfiltered, and zlib's
    // run-length strategy finds both the runs of an enlarged pixel and the
    // rows of zeros at a fraction of the cost of its match search, for
    // files no larger. With a level of its own, also that level's with
    // zlib's match search, where it is the smaller. image: rows of
    // row_pixels samples (indices or RGB bytes), packed depth bits each.
    void compress_rows(const std::uint8_t* image, std::size_t row_pixels, int depth, bool rgb) {
        deflate_rows(image, row_pixels, depth, rgb, PNG_LEVEL, true, idat_);
        if (level_ < 0) return;
        deflate_rows(image, row_pixels, depth, rgb, level_, false, other_);
        if (other_.size() < idat_.size()) idat_.swap(other_);
    }

    // The image data deflated at level into out: each row its filter byte
    // and its samples. fast: the strategy chosen for speed.
    void deflate_rows(const std::uint8_t* image, std::size_t row_pixels, int depth, bool rgb, int level, bool fast,
                      std::vector<std::uint8_t>& out) {
        const std::size_t row_bytes = (row_pixels * static_cast<std::size_t>(depth) + 7) / 8;
        zeros_.assign(row_bytes + 1, 0);
        zeros_[0] = 2;  // Up
        packed_.resize(row_bytes + 1);
        packed_[0] = 0;  // None
        z_stream z{};
        // Up filters and the run-length strategy where a pixel is a run of
        // at least four bytes (four times the show's width); with shorter
        // runs unfiltered rows and zlib's match search make the smaller
        // files. RGB rows go unfiltered with the match search whatever
        // the size: a run of RGB pixels repeats three bytes, which the
        // run-length strategy, matching only the byte before, does not see,
        // and the match search finds a repeated row by itself, in files
        // smaller than with Up (13 % at 1920x1200 with a 1600x1200 picture).
        const bool runs = picture_width_ >= 4 * SCREEN_WIDTH && !rgb;
        const int strategy = runs && fast ? PNG_STRATEGY : Z_DEFAULT_STRATEGY;
        if (deflateInit2(&z, level, Z_DEFLATED, 15, level == 9 ? 9 : 8, strategy) != Z_OK)
            throw CaptureError("cannot encode PNG: out of memory");
        out.resize(deflateBound(&z, static_cast<uLong>((row_bytes + 1) * static_cast<std::size_t>(height_))));
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int result = Z_OK;
        for (int y = 0; y < height_ && result == Z_OK; ++y) {
            const std::uint8_t* row = image + static_cast<std::size_t>(y) * row_pixels;
            const bool copy = runs && y > 0 && std::memcmp(row, row - row_pixels, row_pixels) == 0;
            if (copy) {
                z.next_in = zeros_.data();
            } else {
                pack(row, row_pixels, depth, packed_.data() + 1);
                z.next_in = packed_.data();
            }
            z.avail_in = static_cast<uInt>(row_bytes + 1);
            result = deflate(&z, y + 1 == height_ ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_OK && z.avail_in != 0) result = Z_BUF_ERROR;  // no room: cannot be, by the bound
        }
        const std::size_t size = out.size() - z.avail_out;
        deflateEnd(&z);
        if (result != Z_STREAM_END) throw CaptureError("cannot encode PNG: zlib failed");
        out.resize(size);
    }

    // A row of samples at depth bits each, the leftmost in the highest bits
    // of its byte.
    static void pack(const std::uint8_t* row, std::size_t width, int depth, std::uint8_t* to) {
        if (depth == 8) {
            std::memcpy(to, row, width);
            return;
        }
        const int per_byte = 8 / depth;
        std::size_t x = 0;
        for (std::size_t b = 0; x < width; ++b) {
            unsigned byte = 0;
            for (int k = 0; k < per_byte; ++k, ++x)
                byte = byte << depth | (x < width ? row[x] : 0u);
            to[b] = static_cast<std::uint8_t>(byte);
        }
    }

    // The palette and each colour index's entry in it: black first when the
    // frame has a border, then the colours of the shown pixels in the order
    // they are met row by row, which is the order they first appear in the
    // frame. False if the frame has more than 256 colours.
    bool index_colours(const PixelBuffer& pixels, const DacColours& dac) {
        std::uint32_t keys[256];
        colours_ = 0;
        const auto add = [&](std::uint32_t key) {
            keys[colours_] = key;
            palette_[3 * colours_] = static_cast<std::uint8_t>(key >> 16);
            palette_[3 * colours_ + 1] = static_cast<std::uint8_t>(key >> 8);
            palette_[3 * colours_ + 2] = static_cast<std::uint8_t>(key);
            return static_cast<std::uint8_t>(colours_++);
        };
        if (border_) add(0);
        bool seen[DAC_ENTRIES] = {};
        for (int r = 0; r < SCREEN_HEIGHT; ++r) {
            if (scaler_.rows[static_cast<std::size_t>(r)] == 0) continue;
            const std::uint8_t* row = pixels.pixels + r * SCREEN_WIDTH;
            for (const int x : columns_) {
                const std::uint8_t p = row[x];
                if (seen[p]) continue;
                seen[p] = true;
                const std::uint32_t key = static_cast<std::uint32_t>(dac_to_8bit(dac[p][0])) << 16 |
                                          static_cast<std::uint32_t>(dac_to_8bit(dac[p][1])) << 8 |
                                          dac_to_8bit(dac[p][2]);
                // Entries with the same colour share one place in the palette.
                const std::uint32_t* same = std::find(keys, keys + colours_, key);
                if (same != keys + colours_) {
                    entry_[p] = static_cast<std::uint8_t>(same - keys);
                    continue;
                }
                if (colours_ == 256) return false;
                entry_[p] = add(key);
            }
        }
        return true;
    }

    // The picture's indices, each source row made once and copied to the
    // output rows it fills.
    void enlarge_indices(const PixelBuffer& pixels) {
        const std::size_t width = static_cast<std::size_t>(width_);
        const std::size_t left = static_cast<std::size_t>((width_ - picture_width_) / 2);
        const std::size_t top = static_cast<std::size_t>((height_ - picture_height_) / 2);
        const int* sx = scaler_.source_x.data();
        for (int r = 0; r < SCREEN_HEIGHT; ++r) {
            const int rows = scaler_.rows[static_cast<std::size_t>(r)];
            if (rows == 0) continue;
            const std::uint8_t* src = pixels.pixels + r * SCREEN_WIDTH;
            std::uint8_t* first = indices_.data() +
                                  (top + static_cast<std::size_t>(scaler_.first_row[static_cast<std::size_t>(r)])) * width +
                                  left;
            for (int x = 0; x < picture_width_; ++x) first[x] = entry_[src[sx[x]]];
            for (int k = 1; k < rows; ++k)
                std::memcpy(first + static_cast<std::size_t>(k) * width, first, static_cast<std::size_t>(picture_width_));
        }
    }

    // More than 256 colours (only a border can add the 257th): the frame in RGB.
    const std::uint8_t* rgb(const PixelBuffer& pixels, const DacColours& dac) {
        if (!renderer_) renderer_ = std::make_unique<FrameRenderer>(width_, height_, picture_width_, picture_height_);
        return renderer_->render(pixels, dac);
    }

    int level_;
    bool native_;
    int width_;
    int height_;
    int picture_width_;
    int picture_height_;
    Scaler scaler_;
    bool border_;
    std::vector<int> columns_;  // the source columns shown, left to right, each once
    std::uint8_t entry_[DAC_ENTRIES] = {};
    std::uint8_t palette_[256 * 3] = {};
    std::size_t colours_ = 0;
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint8_t> png_;
    std::unique_ptr<FrameRenderer> renderer_;
    std::vector<std::uint8_t> idat_;    // the compressed image data
    std::vector<std::uint8_t> other_;   // the same at the level asked for
    std::vector<std::uint8_t> zeros_;   // a repeated row: Up, all zeros
    std::vector<std::uint8_t> packed_;  // a row of its own: None, its indices
};

}  // namespace

std::unique_ptr<PreparedFrame> png_frame(int width, int height, int picture_width, int picture_height, int level,
                                         bool native) {
    return std::make_unique<PngFrame>(width, height, picture_width, picture_height, level, native);
}
