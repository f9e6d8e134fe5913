// One colour-mapped PNG per frame: a numbered series or a single picture.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/stops.h"
#include "capture/writers.h"

namespace {

// One PNG per frame, colour-mapped: a frame has at most 256 colours, so its
// pixels are written as indices into a PLTE of the frame's own colours, in
// the order they first appear (8-bit indices, fewer bits for 16 colours or
// less). A series goes into a hidden folder and into place at finish, a
// single picture through a temporary file.
class PngWriter : public FrameWriter {
public:
    PngWriter(const Options& o, std::int64_t frames) : options_(o) {
        if (o.pattern.numbered)
            series_.emplace(o.pattern, frames, o.force);
        else
            single_.emplace(o.output);  // one picture: a file like any other
        const std::size_t pixels = static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height);
        try {
            indices_.resize(pixels);
            const png_image rgb = describe(PNG_FORMAT_RGB);
            png_image mapped = describe(PNG_FORMAT_RGB_COLORMAP);
            mapped.colormap_entries = 256;
            png_.resize(std::max<std::size_t>(PNG_IMAGE_PNG_SIZE_MAX(rgb), PNG_IMAGE_PNG_SIZE_MAX(mapped)));
        } catch (const std::bad_alloc&) {
            out_of_memory("encoding " + std::to_string(o.width) + "x" + std::to_string(o.height) + " PNG frames",
                          pixels * 4);
        }
    }

    void write(const std::uint8_t* frame, std::int64_t count) override {
        encode(frame);
        if (series_) {
            for (std::int64_t i = 0; i < count; ++i) series_->add(png_.data(), png_size_);
            return;
        }
        if (const int error = write_all(single_->fd(), png_.data(), png_size_); error != 0)
            throw CaptureError("cannot write '" + single_->target() + "': " + std::strerror(error));
    }

    void finish() override {
        if (single_) single_->close();
        check_interrupted();
        if (series_)
            series_->commit();
        else
            single_->commit(options_.force);
    }

private:
    png_image describe(png_uint_32 format) const {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(options_.width);
        image.height = static_cast<png_uint_32>(options_.height);
        image.format = format;
        image.flags = PNG_IMAGE_FLAG_FAST;
        return image;
    }

    // Indices into palette_ for every pixel; false if the frame has more
    // than 256 colours.
    bool index_colours(const std::uint8_t* frame) {
        constexpr std::uint32_t EMPTY = 0xffffffff;
        constexpr std::size_t SLOTS = 1024;  // open addressing, at most a quarter full
        std::uint32_t keys[SLOTS];
        std::uint8_t values[SLOTS];
        std::fill(std::begin(keys), std::end(keys), EMPTY);
        colours_ = 0;
        std::uint32_t last_key = EMPTY;
        std::uint8_t last_index = 0;
        for (std::size_t i = 0; i < indices_.size(); ++i) {
            const std::uint8_t* p = frame + 3 * i;
            const std::uint32_t key = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
            if (key != last_key) {  // scaled frames repeat each colour along the row
                std::size_t slot = (key * 2654435761u) >> 22;
                while (keys[slot] != key && keys[slot] != EMPTY) slot = (slot + 1) & (SLOTS - 1);
                if (keys[slot] == EMPTY) {
                    if (colours_ == 256) return false;
                    keys[slot] = key;
                    values[slot] = static_cast<std::uint8_t>(colours_);
                    std::memcpy(palette_ + 3 * colours_, p, 3);
                    ++colours_;
                }
                last_key = key;
                last_index = values[slot];
            }
            indices_[i] = last_index;
        }
        return true;
    }

    void encode(const std::uint8_t* frame) {
        const bool mapped = index_colours(frame);
        png_image image = describe(mapped ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB);
        if (mapped) image.colormap_entries = static_cast<png_uint_32>(colours_);
        png_alloc_size_t size = png_.size();
        if (png_image_write_to_memory(&image, png_.data(), &size, 0, mapped ? indices_.data() : frame, 0,
                                      mapped ? palette_ : nullptr)) {
            png_size_ = size;
            return;
        }
        const std::string message = image.message;
        png_image_free(&image);
        throw CaptureError("cannot encode PNG: " + message);
    }

    Options options_;
    std::optional<FrameSeries> series_;  // a numbered series
    std::optional<TempFile> single_;     // or one picture
    std::vector<std::uint8_t> indices_;
    std::uint8_t palette_[256 * 3];
    std::size_t colours_ = 0;
    std::vector<std::uint8_t> png_;
    std::size_t png_size_ = 0;
};

}  // namespace

std::unique_ptr<FrameWriter> png_writer(const Options& options, std::int64_t frames) {
    return std::make_unique<PngWriter>(options, frames);
}
