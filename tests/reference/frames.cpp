#include "tests/reference/frames.h"

void render_frame_reference(const PixelBuffer& pixels, const DacColours& dac,
                            const Scaler& scaler, std::uint8_t* out) {
    for (int y = 0; y < scaler.height; ++y)
        for (int x = 0; x < scaler.width; ++x) {
            const std::uint8_t index =
                pixels.pixels[scaler.source_y[static_cast<std::size_t>(y)] * SCREEN_WIDTH +
                              scaler.source_x[static_cast<std::size_t>(x)]];
            for (int c = 0; c < 3; ++c)
                *out++ = dac_to_8bit(dac[index][c]);
        }
}
