#include "capture/pipeline.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/errors.h"
#include "capture/stops.h"
#include "platform/virtual/virtual.h"

namespace {

// Thrown from the show's frame sink: the range is complete.
struct RangeDone {};
// Thrown from the show's frame sink: the pipeline is being torn down.
struct Cancelled {};

// A slot goes round: the show fills it (pending, or ready when the show's
// thread prepares it itself), a worker prepares it, the writer writes it and
// frees it. Frame n of the output always takes slot n % slots.
enum class SlotState { free, pending, preparing, ready };

struct Slot {
    std::unique_ptr<PreparedFrame> frame;
    std::unique_ptr<PixelBuffer> pixels;  // the show's frame, for a worker
    DacColours dac{};
    std::int64_t copies = 0;
    SlotState state = SlotState::free;
};

class Pipeline {
public:
    Pipeline(const OutputSchedule& schedule, FrameConsumer& consumer, int width, int height)
        : schedule_(schedule), consumer_(consumer), workers_(std::max(0, consumer.workers())) {
        // Enough slots that the show and the workers keep going while a frame is written.
        const std::size_t wanted = workers_ == 0 ? 4 : static_cast<std::size_t>(workers_ + std::max(2, workers_ / 2));
        try {
            while (slots_.size() < wanted) {
                Slot slot;
                slot.frame = consumer.new_frame();
                if (workers_ > 0) slot.pixels = std::make_unique<PixelBuffer>();
                slots_.push_back(std::move(slot));
            }
        } catch (const std::bad_alloc&) {
            // Fewer frames at once are slower, not wrong; none is a failure.
            if (slots_.size() < 1)
                out_of_memory("a " + std::to_string(width) + "x" + std::to_string(height) + " frame",
                              static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        }
        workers_ = std::min(workers_, static_cast<int>(slots_.size()));
    }

    ~Pipeline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    PipelineEnd run(const std::function<void(std::int64_t)>& after_write) {
        start_threads();
        PipelineEnd end;
        for (std::int64_t n = 0;; ++n) {
            Slot& slot = slots_[static_cast<std::size_t>(n) % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Woken by the other threads, and every few milliseconds to
                // see a stop signal, which only this thread takes.
                while (!failure_ && slot.state != SlotState::ready && !(show_done_ && n == produced_)) {
                    changed_.wait_for(lock, std::chrono::milliseconds(10));
                    check_interrupted();
                }
                if (failure_) std::rethrow_exception(failure_);
                if (slot.state != SlotState::ready) {
                    end.last_shown = last_shown_;
                    end.show_ended = show_ended_;
                    return end;
                }
            }
            consumer_.write(*slot.frame, slot.copies);
            end.written += slot.copies;
            after_write(end.written);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot.state = SlotState::free;
            }
            changed_.notify_all();
        }
    }

private:
    void start_threads() {
        // Started with the stop signals blocked, which they keep: a stop
        // always reaches this thread, the one that writes and waits.
        const BlockStopsForNewThreads block;
        try {
            threads_.emplace_back([this] { show(); });
        } catch (const std::system_error& e) {
            throw CaptureError(std::string("cannot start a thread: ") + e.what());
        }
        int started = 0;
        try {
            for (; started < workers_; ++started) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
            // Fewer workers are slower, not wrong; with none the frames
            // would never be prepared.
            if (started == 0) {
                fail(std::make_exception_ptr(CaptureError(std::string("cannot start a thread: ") + e.what())));
                return;
            }
        }
    }

    void fail(std::exception_ptr failure) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = failure;
            cancelled_ = true;
        }
        changed_.notify_all();
    }

    // The show's thread: runs the show and hands in each output frame.
    void show() {
        std::int64_t output = 0;  // output frames handed in
        bool ended = true;
        virtual_set_frame_sink([&](std::int64_t first, std::int64_t count, const PixelBuffer& pixels,
                                   const DacColours& dac) {
            if (schedule_.done(output)) throw RangeDone{};
            const std::int64_t last = first + count - 1;
            // Every output frame due within these identical frames gets this one picture.
            const std::int64_t copies = schedule_.frames_through(last) - output;
            if (copies == 0) {
                const std::lock_guard<std::mutex> lock(mutex_);
                last_shown_ = last;
                return;
            }
            Slot& slot = slots_[static_cast<std::size_t>(produced_) % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return cancelled_ || slot.state == SlotState::free; });
                if (cancelled_) throw Cancelled{};
            }
            if (workers_ == 0) {
                slot.frame->prepare(pixels, dac);
            } else {
                std::memcpy(slot.pixels->pixels, pixels.pixels, sizeof pixels.pixels);
                std::memcpy(slot.dac, dac, sizeof slot.dac);
            }
            output += copies;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot.copies = copies;
                slot.state = workers_ == 0 ? SlotState::ready : SlotState::pending;
                last_shown_ = last;
                ++produced_;
            }
            changed_.notify_all();
        });
        try {
            try {
                run_virtual_show();
            } catch (const RangeDone&) {
                ended = false;
            }
        } catch (const Cancelled&) {
            virtual_set_frame_sink(nullptr);
            return;
        } catch (...) {
            virtual_set_frame_sink(nullptr);
            fail(std::current_exception());
            return;
        }
        virtual_set_frame_sink(nullptr);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            show_done_ = true;
            show_ended_ = ended;
        }
        changed_.notify_all();
    }

    // A worker: prepares the pending frames, the oldest first.
    void work() {
        for (;;) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return cancelled_ || next_to_prepare_ < produced_ || show_done_; });
                if (cancelled_ || next_to_prepare_ == produced_) return;  // torn down, or every frame taken
                slot = &slots_[static_cast<std::size_t>(next_to_prepare_++) % slots_.size()];
                slot->state = SlotState::preparing;
            }
            try {
                slot->frame->prepare(*slot->pixels, slot->dac);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot->state = SlotState::ready;
            }
            changed_.notify_all();
        }
    }

    const OutputSchedule& schedule_;
    FrameConsumer& consumer_;
    int workers_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable changed_;  // any slot or flag below
    std::int64_t produced_ = 0;        // output frames handed in by the show (each with its copies)
    std::int64_t next_to_prepare_ = 0;
    std::int64_t last_shown_ = 0;
    bool show_done_ = false;
    bool show_ended_ = false;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};

}  // namespace

PipelineEnd run_pipeline(const OutputSchedule& schedule, FrameConsumer& consumer, int width, int height,
                         const std::function<void(std::int64_t)>& after_write) {
    Pipeline pipeline(schedule, consumer, width, height);
    return pipeline.run(after_write);
}

int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}
