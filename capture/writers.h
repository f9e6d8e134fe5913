// Where the captured frames go: raw bytes, PNG files, a GIF or the ffmpeg encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "capture/encoding.h"
#include "capture/options.h"
#include "capture/pipeline.h"

// Frames reach a writer through the pipeline (capture/pipeline.h): it makes
// the frames it takes, and writes them in order.
class FrameWriter : public FrameConsumer {
public:
    // Completes the output and puts it under its final name. A writer
    // destroyed without finish removes everything it wrote.
    virtual void finish() = 0;
    // tell is called about every 10 ms while finish waits on encoders, with
    // what it waits for ("joining parts 40%"), for the progress line.
    void on_finishing(std::function<void(const std::string& stage)> tell) { finishing_ = std::move(tell); }

protected:
    void finishing(const std::string& stage) const {
        if (finishing_) finishing_(stage);
    }

private:
    std::function<void(const std::string& stage)> finishing_;
};

// Creates the temporary file or folder or starts the encoder, so that an
// unwritable directory, a name too long or a missing ffmpeg is reported
// before any frame is made. frames: how many the capture will write.
std::unique_ptr<FrameWriter> open_writer(const Options& options, std::int64_t frames);

// The writers open_writer chooses from, each in a file of its own.
std::unique_ptr<FrameWriter> raw_writer(const Options& options);
std::unique_ptr<FrameWriter> png_writer(const Options& options, std::int64_t frames);
std::unique_ptr<FrameWriter> ffmpeg_writer(const Options& options);
// Animated GIF, encoded by the tool itself without ffmpeg.
std::unique_ptr<FrameWriter> gif_writer(const Options& options);
// FFV1 in parts, one encoder for each few cores; nullptr where one ffmpeg
// is better: a single core, a clip of one part, a rate without parts, or
// --encoders 1. frames: how many the capture will write.
std::unique_ptr<FrameWriter> ffv1_parts_writer(const Options& options, std::int64_t frames);

// What a build that encodes FFV1 with one ffmpeg says to --encoders;
// nullptr where ffv1_parts_writer encodes parts.
extern const char* const NO_FFV1_PARTS;

// The frame ffmpeg takes for these options.
std::unique_ptr<PreparedFrame> encoder_frame(const Options& options);
