#include "capture/png_frames.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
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
            write_mapped();
            return;
        }
        const std::uint8_t* image = rgb(pixels, dac);
        for (;;) {
            png_image png = describe(PNG_FORMAT_RGB);
            png_alloc_size_t size = png_.size();
            if (png_image_write_to_memory(&png, png_.data(), &size, 0, image, 0, nullptr)) {
                data_ = png_.data();
                size_ = size;
                return;
            }
            // Too small a buffer: libpng says how large it must be.
            if (size > png_.size()) {
                png_.resize(size + size / 4);
                continue;
            }
            const std::string message = png.message;
            png_image_free(&png);
            throw CaptureError("cannot encode PNG: " + message);
        }
    }

    std::size_t memory() const override { return indices_.size() + png_.capacity() + idat_.capacity() + other_.capacity(); }

private:
    png_image describe(png_uint_32 format) const {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width_);
        image.height = static_cast<png_uint_32>(height_);
        image.format = format;
        image.flags = PNG_IMAGE_FLAG_FAST;
        return image;
    }

    // The colour-mapped frame: libpng writes its header, palette and
    // chunks, and the image data is compressed here, row by row, as PNG
    // has it: a row that repeats the one above goes with the Up filter,
    // which makes it zeros, the others unfiltered, and zlib's run-length
    // strategy finds both the runs of an enlarged pixel and the rows of
    // zeros at a fraction of the cost of its match search, for files no
    // larger. libpng's own row path, which filters and copies every row
    // byte by byte, took about a fifth of the time.
    void write_mapped() {
        // As few bits an index as the palette needs, as the simplified
        // interface chooses them.
        const int depth = colours_ <= 2 ? 1 : colours_ <= 4 ? 2 : colours_ <= 16 ? 4 : 8;
        compress_rows(depth);
        png_.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png == nullptr) throw CaptureError("cannot encode PNG: out of memory");
        png_infop info = png_create_info_struct(png);
        std::string failure;
        failure_ = &failure;
        // libpng reports a failure by a long jump to here: no object with a
        // destructor is made between this and the last call into libpng.
        if (info == nullptr || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            throw CaptureError("cannot encode PNG: " + (failure.empty() ? std::string("out of memory") : failure));
        }
        png_set_write_fn(png, this, on_write, nullptr);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), depth,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_color palette[256];
        for (std::size_t i = 0; i < colours_; ++i)
            palette[i] = {palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2]};
        png_set_PLTE(png, info, palette, static_cast<int>(colours_));
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        // The show's pixels are shown 4:3 on 320x200: 6 to a unit across
        // and 5 down, each five sixths as wide as it is high.
        if (native_) png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
        png_write_info(png, info);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat_.data(), idat_.size());
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        png_destroy_write_struct(&png, &info);
        data_ = png_.data();
        size_ = png_.size();
    }

    // The zlib stream of the image data into idat_: the fast encoding, and
    // with a level of its own also that level's with zlib's match search,
    // where it is the smaller.
    void compress_rows(int depth) {
        deflate_rows(depth, PNG_LEVEL, true, idat_);
        if (level_ < 0) return;
        deflate_rows(depth, level_, false, other_);
        if (other_.size() < idat_.size()) idat_.swap(other_);
    }

    // The image data deflated at level into out: each row its filter byte
    // and its indices, packed depth bits each. fast: the strategy chosen
    // for speed.
    void deflate_rows(int depth, int level, bool fast, std::vector<std::uint8_t>& out) {
        const std::size_t width = static_cast<std::size_t>(width_);
        const std::size_t row_bytes = (width * static_cast<std::size_t>(depth) + 7) / 8;
        zeros_.assign(row_bytes + 1, 0);
        zeros_[0] = 2;  // Up
        packed_.resize(row_bytes + 1);
        packed_[0] = 0;  // None
        z_stream z{};
        // Up filters and the run-length strategy where a pixel is a run of
        // at least four bytes (four times the show's width); with shorter
        // runs unfiltered rows and zlib's match search make the smaller files.
        const bool runs = picture_width_ >= 4 * SCREEN_WIDTH;
        const int strategy = runs && fast ? PNG_STRATEGY : Z_DEFAULT_STRATEGY;
        if (deflateInit2(&z, level, Z_DEFLATED, 15, level == 9 ? 9 : 8, strategy) != Z_OK)
            throw CaptureError("cannot encode PNG: out of memory");
        out.resize(deflateBound(&z, static_cast<uLong>((row_bytes + 1) * static_cast<std::size_t>(height_))));
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int result = Z_OK;
        for (int y = 0; y < height_ && result == Z_OK; ++y) {
            const std::uint8_t* row = indices_.data() + static_cast<std::size_t>(y) * width;
            const bool copy = runs && y > 0 && std::memcmp(row, row - width, width) == 0;
            if (copy) {
                z.next_in = zeros_.data();
            } else {
                pack(row, depth, packed_.data() + 1);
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

    // A row of indices at depth bits each, the leftmost pixel in the
    // highest bits of its byte.
    void pack(const std::uint8_t* row, int depth, std::uint8_t* to) const {
        const std::size_t width = static_cast<std::size_t>(width_);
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

    static void on_write(png_structp png, png_bytep data, png_size_t size) {
        auto* self = static_cast<PngFrame*>(png_get_io_ptr(png));
        self->png_.insert(self->png_.end(), data, data + size);
    }
    [[noreturn]] static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngFrame*>(png_get_error_ptr(png));
        *self->failure_ = message;
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}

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
    std::string* failure_ = nullptr;  // what libpng said of a failure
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
