// Animated GIF, written by the tool itself (capture/gif_encoder.h).
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "capture/encoding.h"  // FrameSize
#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/gif_encoder.h"
#include "capture/system.h"
#include "capture/writers.h"
#include "video/video.h"

namespace {

// The frame as the encoder compares it: at a whole multiple of 320x200 the
// show's own pixels, which the encoder enlarges, else the picture at the
// output size, scaled and centred on black. Each pixel 0xRRGGBB.
class GifFrame : public PreparedFrame {
public:
    // enlarged: the canvas is the show's 320x200, a whole fraction of the output.
    GifFrame(const Options& o, FrameSize canvas, bool enlarged)
        : canvas_(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height)) {
        if (!enlarged) renderer_.emplace(o.width, o.height, o.picture_width, o.picture_height);
        data_ = reinterpret_cast<const std::uint8_t*>(canvas_.data());
        size_ = canvas_.size() * sizeof canvas_[0];
    }

    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        if (renderer_) {
            const std::uint8_t* rgb = renderer_->render(pixels, dac);
            for (std::size_t i = 0; i < canvas_.size(); ++i, rgb += 3)
                canvas_[i] = static_cast<std::uint32_t>(rgb[0]) << 16 | static_cast<std::uint32_t>(rgb[1]) << 8 | rgb[2];
            return;
        }
        std::uint32_t colours[DAC_ENTRIES];
        for (int i = 0; i < DAC_ENTRIES; ++i)
            colours[i] = static_cast<std::uint32_t>(dac_to_8bit(dac[i][0])) << 16 |
                         static_cast<std::uint32_t>(dac_to_8bit(dac[i][1])) << 8 | dac_to_8bit(dac[i][2]);
        for (std::size_t i = 0; i < canvas_.size(); ++i) canvas_[i] = colours[pixels.pixels[i]];
    }

private:
    std::vector<std::uint32_t> canvas_;
    std::optional<FrameRenderer> renderer_;
};

// Frames are compared with the one before and encoded here, on the
// pipeline's writing thread, in order; the file is written in pieces of
// about 1 MiB through a temporary file.
class GifWriter : public FrameWriter {
public:
    explicit GifWriter(const Options& o)
        : options_(o),
          enlarged_(o.picture_width == o.width && o.picture_height == o.height && o.width % SCREEN_WIDTH == 0 &&
                    o.height % SCREEN_HEIGHT == 0),
          canvas_(enlarged_ ? FrameSize{SCREEN_WIDTH, SCREEN_HEIGHT} : FrameSize{o.width, o.height}),
          file_(create_output_file(o.output)),
          encoder_(canvas_.width, canvas_.height, o.width / canvas_.width, o.height / canvas_.height, o.rate,
                   // --native: pixels 5:6, of which the byte holds 53:64 at best.
                   o.native ? 38 : 0) {}

    std::unique_ptr<PreparedFrame> new_frame() override { return std::make_unique<GifFrame>(options_, canvas_, enlarged_); }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        encoder_.add(reinterpret_cast<const std::uint32_t*>(frame.data()), count);
        if (encoder_.bytes().size() >= WRITE_BYTES) drain();
    }

    void finish() override {
        encoder_.finish();
        drain();
        file_->close();
        check_interrupted();
        file_->commit(options_.force);
    }

private:
    static constexpr std::size_t WRITE_BYTES = 1 << 20;

    void drain() {
        std::vector<std::uint8_t>& bytes = encoder_.bytes();
        if (!bytes.empty()) file_->write(bytes.data(), bytes.size());
        bytes.clear();
    }

    Options options_;
    bool enlarged_;
    FrameSize canvas_;
    std::unique_ptr<OutputFile> file_;
    GifEncoder encoder_;
};

}  // namespace

std::unique_ptr<FrameWriter> gif_writer(const Options& options) { return std::make_unique<GifWriter>(options); }
