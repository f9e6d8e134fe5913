#include "capture/png_frames.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"

namespace {

class PngFrame : public PreparedFrame {
public:
    PngFrame(int width, int height, int picture_width, int picture_height)
        : width_(width),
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
        const bool mapped = index_colours(pixels, dac);
        if (mapped) enlarge_indices(pixels);
        const std::uint8_t* image = mapped ? indices_.data() : rgb(pixels, dac);
        for (;;) {
            png_image png = describe(mapped ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB);
            if (mapped) png.colormap_entries = static_cast<png_uint_32>(colours_);
            png_alloc_size_t size = png_.size();
            if (png_image_write_to_memory(&png, png_.data(), &size, 0, image, 0, mapped ? palette_ : nullptr)) {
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

    std::size_t memory() const override { return indices_.size() + png_.size(); }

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
};

}  // namespace

std::unique_ptr<PreparedFrame> png_frame(int width, int height, int picture_width, int picture_height) {
    return std::make_unique<PngFrame>(width, height, picture_width, picture_height);
}
