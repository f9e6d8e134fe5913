// Frames from the show to a writer in three overlapping stages: the show
// runs on a thread of its own, each output frame is prepared (rendered,
// converted, encoded) on that thread or on worker threads, and the calling
// thread writes the prepared frames in order. Writing is where a capture
// blocks (a slow reader, ffmpeg, the disk), so it stays on the thread that
// takes the stop signals; every other thread blocks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/frames.h"
#include "video/dac.h"
#include "video/video.h"

// One output frame in the making: what a writer writes, made from the show's
// colour indices and colours. Used by one thread at a time; the bytes stay
// valid until the next prepare.
class PreparedFrame {
public:
    virtual ~PreparedFrame() = default;
    virtual void prepare(const PixelBuffer& pixels, const DacColours& dac) = 0;
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The memory the frame holds, for the pipeline to decide how many it keeps.
    virtual std::size_t memory() const { return size_; }

protected:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// What the pipeline needs of a writer.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // A frame of its own for the pipeline to prepare into; throws
    // std::bad_alloc when the memory is not there.
    virtual std::unique_ptr<PreparedFrame> new_frame() = 0;
    // Worker threads that prepare frames side by side; 0: the show's thread
    // prepares each frame itself.
    virtual int workers() const { return 0; }
    // Writes count copies of a prepared frame; called in output order on
    // the thread that runs the pipeline.
    virtual void write(const PreparedFrame& frame, std::int64_t count) = 0;
    // True when the frame last written may still be read after write()
    // returns, until the next write() returns or end_of_frames() has: the
    // pipeline then reuses its slot only after that.
    virtual bool holds_written_frame() const { return false; }
    // Called once every frame has been written, before the frames are freed.
    virtual void end_of_frames() {}
};

struct PipelineEnd {
    std::int64_t written = 0;     // output frames
    std::int64_t last_shown = 0;  // the last timeline frame seen
    bool show_ended = false;      // the show ran out before the range did
};

// Runs the show and writes the output frames the schedule picks, each with as
// many copies as output frames are due while it is on show. after_write gets
// the output frames written so far. A stop signal, a failed write or a failure
// on another thread ends every thread before the exception leaves. When not
// even one frame fits in memory, the message names a width x height frame.
PipelineEnd run_pipeline(const OutputSchedule& schedule, FrameConsumer& consumer, int width, int height,
                         const std::function<void(std::int64_t written)>& after_write);
