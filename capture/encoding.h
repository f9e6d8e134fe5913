// What the encoder is given: the size and layout of its frames and its
// command line, one function per codec. Apart from the writers, so that
// every platform's capture tool shares them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "capture/options.h"

// The size of the frames a writer takes: the output size, or the show's own
// 320x200 for video at whole multiples of it, which ffmpeg enlarges itself
// with nearest neighbour to exactly the same pixels, with a thirtieth of the
// data through the pipe.
struct FrameSize {
    int width;
    int height;
};
FrameSize input_size(const Options& options);
// Bytes of one RGB24 frame of that size.
std::size_t frame_bytes(FrameSize size);

// True when the encoder is handed yuv420p at the output size, made here from
// the 320x200 frame (lossy H.264 at whole multiples of 320x200): enlarging and
// converting the small frame costs a fraction of what ffmpeg's one feeding
// thread spends converting the enlarged one.
bool yuv_input(const Options& options);

// The pixel format of the frames handed to ffmpeg: "yuv420p" (see yuv_input),
// "bgr0" for RGB encoded from the show's own 320x200 frame, else "rgb24".
std::string input_format(const Options& options);

// The ffmpeg command line that encodes raw frames from standard input into path.
std::vector<std::string> ffmpeg_arguments(const Options& options, const std::string& path);
