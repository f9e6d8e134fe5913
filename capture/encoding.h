// What the encoder is given: the size and layout of its frames and its
// command line, one function per codec. Apart from the writers, so that
// every platform's capture tool shares them.
#pragma once

#include <cstddef>
#include <cstdint>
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

// FFV1 in parts, encoded side by side and joined without decoding: each
// part but the last holds a whole multiple of ffv1_part_frames output
// frames, starts with a keyframe and lasts a whole number of milliseconds,
// so that the parts joined hold the very packets and timestamps one encoder
// would have written. 0 when the rate has no such length of reasonable size.
std::int64_t ffv1_part_frames(Rate rate);
// The length of frames at rate, in seconds with three decimals: exact.
std::string part_duration(Rate rate, std::int64_t frames);
// One encoder of parts: its frames from standard input, a new part from
// each of its own frame numbers in splits, each written to pattern with
// its number for %d; threads for the encoder and the enlargement.
std::vector<std::string> ffv1_part_arguments(const Options& options, int threads,
                                             const std::vector<std::int64_t>& splits, const std::string& pattern);
// Joins the parts that a concat list on standard input names, each as
// "file:PATH", into path.
std::vector<std::string> join_arguments(const Options& options, const std::string& path);
