// The frames the raw and ffmpeg writers take, each made from the show's
// 320x200 frame of colour indices on a pipeline thread.
#pragma once

#include <memory>

#include "capture/pipeline.h"

// RGB24 at width x height: the picture scaled to picture_width x
// picture_height, centred on black.
std::unique_ptr<PreparedFrame> rgb_frame(int width, int height, int picture_width, int picture_height);

// The show's own 320x200 frame as bgr0: blue, green, red and a zero byte a
// pixel, which FFV1 and lossless RGB H.264 take without a conversion.
std::unique_ptr<PreparedFrame> bgr0_frame();

// yuv420p at width x height, whole multiples of 320x200, made from the
// show's frame (see rgb_to_yuv420).
std::unique_ptr<PreparedFrame> yuv420_frame(int width, int height);
