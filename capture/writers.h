// Where the captured frames go: raw bytes, PNG files or the ffmpeg encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/options.h"

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Writes count copies of one frame: width * height RGB24 pixels, row 0 first.
    virtual void write(const std::uint8_t* frame, std::int64_t count) = 0;
    // Completes the output and puts it under its final name. A writer
    // destroyed without finish removes everything it wrote.
    virtual void finish() = 0;
};

// The size of the frames a writer takes: the output size, or the show's own
// 320x200 for lossy video at whole multiples of it, which ffmpeg enlarges
// itself to exactly the same pixels with a thirtieth of the data through the
// pipe.
struct FrameSize {
    int width;
    int height;
};
FrameSize input_size(const Options& options);

// Creates the temporary file or folder or starts the encoder, so that an
// unwritable directory, a name too long or a missing ffmpeg is reported
// before any frame is made. frames: how many the capture will write.
std::unique_ptr<FrameWriter> open_writer(const Options& options, std::int64_t frames);


// The ffmpeg command line that encodes raw RGB24 from standard input into path.
std::vector<std::string> ffmpeg_arguments(const Options& options, const std::string& path);
