// The capture tool's frame picture made the plain way, pixel by pixel: the
// yardstick for FrameRenderer, built into the tests only.
#pragma once

#include <cstdint>

#include "capture/frames.h"
#include "video/dac.h"
#include "video/video.h"

// pixels in the colours of dac, scaled by scaler and centred on black in a
// frame of width x height, as RGB24 into out.
void render_frame_reference(const PixelBuffer& pixels, const DacColours& dac, const Scaler& scaler, int width,
                            int height, std::uint8_t* out);
