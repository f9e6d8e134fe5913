// Where the captured frames go: raw bytes, PNG files or the ffmpeg encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
// Bytes of one RGB24 frame of that size.
std::size_t frame_bytes(FrameSize size);

// Creates the temporary file or folder or starts the encoder, so that an
// unwritable directory, a name too long or a missing ffmpeg is reported
// before any frame is made. frames: how many the capture will write.
std::unique_ptr<FrameWriter> open_writer(const Options& options, std::int64_t frames);

// The writers open_writer chooses from, each in a file of its own.
std::unique_ptr<FrameWriter> raw_writer(const Options& options);
std::unique_ptr<FrameWriter> png_writer(const Options& options, std::int64_t frames);
std::unique_ptr<FrameWriter> ffmpeg_writer(const Options& options);
