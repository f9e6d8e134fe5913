#include "capture/prepared.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/frames.h"
#include "capture/system.h"
#include "capture/writers.h"
#include "capture/yuv.h"

namespace {

class RgbFrame : public PreparedFrame {
public:
    RgbFrame(int width, int height, int picture_width, int picture_height)
        : renderer_(width, height, picture_width, picture_height) {
        size_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    }
    void prepare(const PixelBuffer& pixels, const DacColours& dac) override { data_ = renderer_.render(pixels, dac); }

private:
    FrameRenderer renderer_;
};

class Bgr0Frame : public PreparedFrame {
public:
    Bgr0Frame() : out_(PIXEL_BUFFER_BYTES) {
        data_ = reinterpret_cast<const std::uint8_t*>(out_.data());
        size_ = out_.size() * sizeof out_[0];
    }
    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        std::uint8_t colours[DAC_ENTRIES][4];
        for (int i = 0; i < DAC_ENTRIES; ++i) {
            colours[i][0] = dac_to_8bit(dac[i][2]);
            colours[i][1] = dac_to_8bit(dac[i][1]);
            colours[i][2] = dac_to_8bit(dac[i][0]);
            colours[i][3] = 0;
        }
        std::uint32_t words[DAC_ENTRIES];
        std::memcpy(words, colours, sizeof words);
        for (int i = 0; i < PIXEL_BUFFER_BYTES; ++i) out_[static_cast<std::size_t>(i)] = words[pixels.pixels[i]];
    }

private:
    std::vector<std::uint32_t> out_;  // the bytes in memory order
};

class YuvFrame : public PreparedFrame {
public:
    YuvFrame(int width, int height)
        : renderer_(SCREEN_WIDTH, SCREEN_HEIGHT),
          width_(width),
          height_(height),
          out_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2) {
        data_ = out_.data();
        size_ = out_.size();
    }
    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        rgb_to_yuv420(renderer_.render(pixels, dac), SCREEN_WIDTH, SCREEN_HEIGHT, width_, height_, out_.data(),
                      scratch_);
    }

private:
    FrameRenderer renderer_;
    int width_;
    int height_;
    FrameMemory out_;  // ffmpeg borrows it
    YuvScratch scratch_;
};

}  // namespace

std::unique_ptr<PreparedFrame> rgb_frame(int width, int height, int picture_width, int picture_height) {
    return std::make_unique<RgbFrame>(width, height, picture_width, picture_height);
}

std::unique_ptr<PreparedFrame> bgr0_frame() { return std::make_unique<Bgr0Frame>(); }

std::unique_ptr<PreparedFrame> yuv420_frame(int width, int height) {
    return std::make_unique<YuvFrame>(width, height);
}
