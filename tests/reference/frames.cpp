/*
 * Maps each output pixel back through the scaler's tables to a palette index and writes its colour
 * as three bytes, row by row.
 */
#include "tests/reference/frames.h"

void render_frame_reference(const PixelBuffer& pixels, const DacColours& dac, const Scaler& scaler, int width,
                            int height, std::uint8_t* out) {
    // A scaled picture larger than the frame gives negative margins and is cropped.
    const int left = (width - scaler.width) / 2, top = (height - scaler.height) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int px = x - left, py = y - top;
            const bool inside = px >= 0 && px < scaler.width && py >= 0 && py < scaler.height;
            const std::uint8_t index =
                inside ? pixels.pixels[scaler.source_y[static_cast<std::size_t>(py)] * SCREEN_WIDTH +
                                       scaler.source_x[static_cast<std::size_t>(px)]]
                       : 0;
            // The border is plain black, whatever colour dac holds at 0.
            for (int c = 0; c < 3; ++c) *out++ = inside ? dac_to_8bit(dac[index][c]) : 0;
        }
}
