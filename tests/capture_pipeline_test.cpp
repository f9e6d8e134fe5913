// The pipeline from the show to a writer, in this process: frames in order
// with their copies however many workers prepare them, and every way out
// (a failed preparation, a failed write, a stop) ends it without a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/pipeline.h"
#include "capture/stops.h"
#include "capture/system.h"
#include "tests/capture_support.h"

namespace {

// A frame's bytes are the hash of its RGB24 picture, made after a random
// pause so that workers finish out of order.
class HashFrame : public PreparedFrame {
public:
    explicit HashFrame(std::function<void()> on_prepare) : on_prepare_(std::move(on_prepare)), rgb_(64000 * 3) {
        data_ = reinterpret_cast<const std::uint8_t*>(&hash_);
        size_ = sizeof hash_;
    }
    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        if (on_prepare_) on_prepare_();
        for (int i = 0; i < 64000; ++i)
            for (int c = 0; c < 3; ++c)
                rgb_[static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(c)] = dac_to_8bit(dac[pixels.pixels[i]][c]);
        hash_ = fnv1a(rgb_.data(), rgb_.size());
    }

private:
    std::function<void()> on_prepare_;
    std::vector<std::uint8_t> rgb_;
    std::uint64_t hash_ = 0;
};

struct Consumer : FrameConsumer {
    int worker_count = 0;
    std::function<void()> on_prepare;  // called on the preparing thread
    int fail_at_write = -1;            // throws on this write (from 0)
    std::vector<std::uint64_t> frames;  // one hash per output frame, copies included

    std::unique_ptr<PreparedFrame> new_frame() override { return std::make_unique<HashFrame>(on_prepare); }
    int workers() const override { return worker_count; }
    void write(const PreparedFrame& frame, std::int64_t count) override {
        if (static_cast<int>(writes++) == fail_at_write) throw CaptureError("write failed");
        std::uint64_t hash;
        std::memcpy(&hash, frame.data(), sizeof hash);
        frames.insert(frames.end(), static_cast<std::size_t>(count), hash);
    }
    std::size_t writes = 0;  // calls of write
};

// A pause of up to a third of a millisecond, different on each call.
std::function<void()> random_pause() {
    auto random = std::make_shared<std::mt19937>(7);
    auto mutex = std::make_shared<std::mutex>();
    return [=] {
        int us;
        {
            const std::lock_guard<std::mutex> lock(*mutex);
            us = static_cast<int>((*random)() % 300);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    };
}

TEST(CapturePipeline, FramesInOrderWithTheirCopiesOnAnyNumberOfWorkers) {
    // From 30 s, the fire, every timeline frame a new picture: output frame j
    // at rate r shows timeline frame 2101 + floor(70 j / r).
    const std::vector<std::uint64_t> timeline = timeline_hashes(2100 + 70);
    struct Case {
        int workers;
        std::int64_t rate;
    } cases[] = {{0, 35}, {1, 35}, {6, 35}, {6, 140}, {3, 7}, {16, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers at " + std::to_string(c.rate) + " a second");
        Consumer consumer;
        consumer.worker_count = c.workers;
        consumer.on_prepare = random_pause();
        const OutputSchedule schedule(30'000'000, 31'000'000, Rate{c.rate, 1});
        std::int64_t reported = 0;
        const PipelineEnd end =
            run_pipeline(schedule, consumer, 320, 200, [&](std::int64_t written) { reported = written; });
        EXPECT_EQ(end.written, c.rate);
        EXPECT_EQ(reported, c.rate);
        EXPECT_FALSE(end.show_ended);
        std::vector<std::uint64_t> expected;
        for (std::int64_t j = 0; j < c.rate; ++j) expected.push_back(timeline[static_cast<std::size_t>(2100 + 70 * j / c.rate)]);
        EXPECT_EQ(consumer.frames, expected);
    }
}

TEST(CapturePipeline, AFrameTheWriterHoldsStaysUntilTheNextIsWritten) {
    // A writer that may still read the frame it was given (an encoder lent
    // its pages) sees it unchanged until its next write, however long that
    // takes and however far ahead the show runs, and until the frames end.
    struct Holding : Consumer {
        const PreparedFrame* held = nullptr;
        std::uint64_t held_bytes = 0;
        int changed = 0;
        bool ended = false;
        bool holds_written_frame() const override { return true; }
        void check_held() {
            std::uint64_t now;
            if (held) std::memcpy(&now, held->data(), sizeof now);
            if (held && now != held_bytes) ++changed;
        }
        void write(const PreparedFrame& frame, std::int64_t count) override {
            // Time for the show to refill every slot it may.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            check_held();
            Consumer::write(frame, count);
            held = &frame;
            std::memcpy(&held_bytes, frame.data(), sizeof held_bytes);
        }
        void end_of_frames() override {
            check_held();
            ended = true;
        }
    };
    const std::vector<std::uint64_t> timeline = timeline_hashes(2100 + 70);
    for (const int workers : {0, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Holding consumer;
        consumer.worker_count = workers;
        const OutputSchedule schedule(30'000'000, 30'500'000, Rate{70, 1});
        const PipelineEnd end = run_pipeline(schedule, consumer, 320, 200, [](std::int64_t) {});
        EXPECT_EQ(end.written, 35);
        EXPECT_EQ(consumer.changed, 0);
        EXPECT_TRUE(consumer.ended);
        std::vector<std::uint64_t> expected;
        for (std::size_t j = 0; j < 35; ++j) expected.push_back(timeline[2100 + j]);
        EXPECT_EQ(consumer.frames, expected);
    }
}

TEST(CapturePipeline, AFailureOrAStopOnAnyThreadEndsEveryThread) {
    const OutputSchedule schedule(0, -1, Rate{70, 1});  // the whole show, unless ended
    const auto nothing = [](std::int64_t) {};

    for (const int workers : {0, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Consumer failing_prepare;
        failing_prepare.worker_count = workers;
        auto prepared = std::make_shared<std::atomic<int>>(0);
        failing_prepare.on_prepare = [prepared] {
            if (++*prepared == 10) throw CaptureError("cannot encode");
        };
        try {
            run_pipeline(schedule, failing_prepare, 320, 200, nothing);
            ADD_FAILURE() << "a failed preparation went unseen";
        } catch (const CaptureError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot encode");
        }
        EXPECT_LT(failing_prepare.writes, 10u);

        Consumer failing_write;
        failing_write.worker_count = workers;
        failing_write.fail_at_write = 5;
        EXPECT_THROW(run_pipeline(schedule, failing_write, 320, 200, nothing), CaptureError);
        EXPECT_EQ(failing_write.writes, 6u);  // the sixth failed, and nothing came after it

        // A stop signal, sent from a preparing thread to the process, while
        // the writer waits for slow frames: it reaches the writer, the one
        // thread that takes it.
        install_stop_handlers();
        Consumer stopped;
        stopped.worker_count = workers;
        auto count = std::make_shared<std::atomic<int>>(0);
        stopped.on_prepare = [count] {
            if (++*count == 20) kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        try {
            run_pipeline(schedule, stopped, 320, 200, nothing);
            ADD_FAILURE() << "the stop went unseen";
        } catch (const Interrupted& i) {
            EXPECT_EQ(i.signal, SIGTERM);
        }
        quiet_stop_timer();
        stop_signal = 0;
        EXPECT_LT(stopped.writes, 100u);
    }
}

}  // namespace

// The memory of frames that ffmpeg borrows: zeroed, all of it writable, and
// on Linux starting on a 2 MiB boundary so that huge pages can back it.
TEST(FrameMemory, IsZeroedWritableAndOnAHugePageBoundary) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{2880000}, std::size_t{4u << 20}}) {
        SCOPED_TRACE(size);
        FrameMemory memory(size);
        ASSERT_EQ(memory.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data()) % (std::uintptr_t{2} << 20), 0u);
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < size; ++i) nonzero += memory.data()[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        std::memset(memory.data(), 0xa5, size);
        EXPECT_EQ(memory.data()[size - 1], 0xa5);
    }
}
