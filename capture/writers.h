// Where the captured frames go: raw bytes, PNG files or the ffmpeg encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/options.h"
#include "capture/pipeline.h"

// Frames reach a writer through the pipeline (capture/pipeline.h): it makes
// the frames it takes, and writes them in order.
class FrameWriter : public FrameConsumer {
public:
    // Completes the output and puts it under its final name. A writer
    // destroyed without finish removes everything it wrote.
    virtual void finish() = 0;
};

// The size of the frames a writer takes: the output size, or the show's own
// 320x200 for video at whole multiples of it, which ffmpeg enlarges itself
// with nearest neighbour to exactly the same pixels, with a thirtieth of the
// data through the pipe.
struct FrameSize {
    int width;
    int height;
};
FrameSize input_size(const Options& options);

// Creates the temporary file or folder or starts the encoder, so that an
// unwritable directory, a name too long or a missing ffmpeg is reported
// before any frame is made. frames: how many the capture will write.
std::unique_ptr<FrameWriter> open_writer(const Options& options, std::int64_t frames);


// True when the encoder is handed yuv420p at the output size, made here from
// the 320x200 frame (lossy H.264 at whole multiples of 320x200): enlarging and
// converting the small frame costs a fraction of what ffmpeg's one feeding
// thread spends converting the enlarged one.
bool yuv_input(const Options& options);

// rgb: src_width x src_height RGB24. out: out_width x out_height yuv420p (BT.709,
// studio range), each output pixel the source pixel under its centre, each
// chroma sample the mean of its 2x2 pixels. Both output sides are even.
void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out);
// The same with its working space kept by the caller, from frame to frame.
struct YuvScratch {
    std::vector<std::uint8_t> luma;
    std::vector<double> cb, cr;
    std::vector<int> column;
    // Each colour's values, worked out once: a frame has few colours.
    struct Colour {
        std::uint32_t key;  // 0xRRGGBB; an impossible key marks an empty entry
        std::uint8_t luma;
        double cb, cr;
    };
    std::vector<Colour> colours;
};
void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out, YuvScratch& scratch);

// The pixel format of the frames handed to ffmpeg: "yuv420p" (see yuv_input),
// "bgr0" for RGB encoded from the show's own 320x200 frame, else "rgb24".
std::string input_format(const Options& options);

// The ffmpeg command line that encodes raw frames from standard input into path.
std::vector<std::string> ffmpeg_arguments(const Options& options, const std::string& path);
