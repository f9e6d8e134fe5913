#include "capture/pipeline.h"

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
#include "capture/system.h"
#include "platform/virtual/virtual.h"

namespace {

// Thrown from the show's frame sink: the range is complete.
struct RangeDone {};
// Thrown from the show's frame sink: the pipeline is being torn down.
struct Cancelled {};

// A slot goes round: the show fills it (pending, or ready when the show's
// thread prepares it itself), a worker prepares it, the writer writes it and
// frees it (or holds it until the next is written, for a writer that still
// reads it then). Frame n of the output always takes slot n % slots.
enum class SlotState { free, pending, preparing, ready, held };

// Memory for the slots of frames prepared one after the other, and at most
// for those prepared side by side (fewer workers for very large frames).
constexpr std::size_t SLOT_BYTES = 48 << 20;
constexpr std::size_t PARALLEL_SLOT_BYTES = std::size_t{512} << 20;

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
        // Enough slots that the show and the workers keep going while a frame
        // is written; for small frames more, so that threads wait, and are
        // woken, only once every several frames.
        // A slot the writer holds is one more.
        const std::size_t held = consumer.holds_written_frame() ? 1 : 0;
        std::size_t wanted = held + (workers_ == 0 ? 4 : static_cast<std::size_t>(workers_ + std::max(2, workers_ / 2)));
        try {
            while (slots_.size() < wanted) {
                Slot slot;
                slot.frame = consumer.new_frame();
                if (workers_ > 0) slot.pixels = std::make_unique<PixelBuffer>();
                if (slots_.empty() && slot.frame->memory() > 0)
                    wanted = held + (workers_ == 0 ? std::clamp<std::size_t>(SLOT_BYTES / slot.frame->memory(), 2, 16)
                                                   : std::min(wanted - held,
                                                              std::max<std::size_t>(2, PARALLEL_SLOT_BYTES /
                                                                                           slot.frame->memory())));
                slots_.push_back(std::move(slot));
            }
        } catch (const std::bad_alloc&) {
            // Fewer frames at once are slower, not wrong; none is a failure.
            if (slots_.size() < 1)
                out_of_memory("a " + std::to_string(width) + "x" + std::to_string(height) + " frame",
                              static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        }
        // With a slot held, at least one more goes round.
        if (consumer.holds_written_frame() && slots_.size() < 2) {
            try {
                Slot slot;
                slot.frame = consumer.new_frame();
                if (workers_ > 0) slot.pixels = std::make_unique<PixelBuffer>();
                slots_.push_back(std::move(slot));
            } catch (const std::bad_alloc&) {
                out_of_memory("two " + std::to_string(width) + "x" + std::to_string(height) + " frames",
                              2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
            }
        }
        holds_ = consumer.holds_written_frame();
        workers_ = std::min(workers_, static_cast<int>(slots_.size() - (holds_ ? 1 : 0)));
    }

    ~Pipeline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        wake_all();
        for (std::thread& t : threads_) t.join();
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    PipelineEnd run(const std::function<void(std::int64_t)>& after_write) {
        start_threads();
        PipelineEnd end;
        for (;;) {
            check_interrupted();
            Slot& slot = slots_[static_cast<std::size_t>(written_) % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (slot.state != SlotState::ready) {
                    // Woken by the other threads once several frames are
                    // ready, and every few milliseconds to see a stop
                    // signal, which only this thread takes.
                    writer_waiting_ = true;
                    while (!writer_may_go()) {
                        writer_wakes_.wait_for(lock, std::chrono::milliseconds(10));
                        check_interrupted();
                    }
                    writer_waiting_ = false;
                }
                if (failure_) std::rethrow_exception(failure_);
                if (slot.state != SlotState::ready) {
                    end.last_shown = last_shown_;
                    end.show_ended = show_ended_;
                    if (end.written > 0) {
                        lock.unlock();
                        consumer_.end_of_frames();
                    }
                    return end;
                }
            }
            consumer_.write(*slot.frame, slot.copies);
            end.written += slot.copies;
            after_write(end.written);
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (holds_) {
                    // The frame written before this one has been read now.
                    if (held_) held_->state = SlotState::free;
                    held_ = &slot;
                    slot.state = SlotState::held;
                } else {
                    slot.state = SlotState::free;
                }
                ++written_;
                wake = show_waiting_ && show_may_go();
            }
            if (wake) show_wakes_.notify_one();
        }
    }

private:
    void start_threads() {
        // Started with the stop signals blocked, which they keep: a stop
        // always reaches this thread, the one that writes and waits.
        start_threads_without_stops([this] {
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
        });
    }

    void fail(std::exception_ptr failure) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = failure;
            cancelled_ = true;
        }
        wake_all();
    }

    void wake_all() {
        show_wakes_.notify_all();
        worker_wakes_.notify_all();
        writer_wakes_.notify_all();
    }

    // What each waiting thread waits for, with the mutex held. Each waits
    // for half the slots, so that it is woken once for several frames.
    std::size_t half() const { return std::max<std::size_t>(1, slots_.size() / 2); }
    bool show_may_go() const {
        return cancelled_ ||
               static_cast<std::size_t>(produced_ - written_) + (held_ ? 1 : 0) + half() <= slots_.size();
    }
    bool writer_may_go() const {
        if (failure_) return true;
        std::int64_t ready = 0;
        while (ready < produced_ - written_ &&
               slots_[static_cast<std::size_t>(written_ + ready) % slots_.size()].state == SlotState::ready)
            ++ready;
        return static_cast<std::size_t>(ready) >= half() || (show_done_ && ready == produced_ - written_);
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
                if (slot.state != SlotState::free) {
                    show_waiting_ = true;
                    show_wakes_.wait(lock, [&] { return show_may_go(); });
                    show_waiting_ = false;
                }
                if (cancelled_) throw Cancelled{};
            }
            if (workers_ == 0) {
                slot.frame->prepare(pixels, dac);
            } else {
                std::memcpy(slot.pixels->pixels, pixels.pixels, sizeof pixels.pixels);
                std::memcpy(slot.dac, dac, sizeof slot.dac);
            }
            output += copies;
            bool wake_writer = false, wake_worker = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot.copies = copies;
                slot.state = workers_ == 0 ? SlotState::ready : SlotState::pending;
                last_shown_ = last;
                ++produced_;
                wake_writer = writer_waiting_ && writer_may_go();
                wake_worker = workers_waiting_ > 0;
            }
            if (wake_writer) writer_wakes_.notify_one();
            if (wake_worker) worker_wakes_.notify_one();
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
        worker_wakes_.notify_all();
        writer_wakes_.notify_all();
    }

    // A worker: prepares the pending frames, the oldest first.
    void work() {
        for (;;) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++workers_waiting_;
                worker_wakes_.wait(lock, [&] { return cancelled_ || next_to_prepare_ < produced_ || show_done_; });
                --workers_waiting_;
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
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot->state = SlotState::ready;
                wake = writer_waiting_ && writer_may_go();
            }
            if (wake) writer_wakes_.notify_one();
        }
    }

    const OutputSchedule& schedule_;
    FrameConsumer& consumer_;
    int workers_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;  // guards the slots' states and everything below
    std::condition_variable show_wakes_, worker_wakes_, writer_wakes_;
    std::int64_t produced_ = 0;  // output frames handed in by the show (each with its copies)
    std::int64_t next_to_prepare_ = 0;
    std::int64_t written_ = 0;
    bool holds_ = false;     // the writer holds the frame it wrote last
    Slot* held_ = nullptr;   // that frame's slot
    bool show_waiting_ = false;
    bool writer_waiting_ = false;
    int workers_waiting_ = 0;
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
