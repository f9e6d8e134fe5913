// FFV1 encoded in parts side by side, then joined without decoding.
//
// One ffmpeg takes about seven cores at 1600x1200: the enlargement, the
// reading and the writing of each frame run in one of its threads between
// the encoder's slices. FFV1 starts afresh at every keyframe, so the output
// can be cut into parts that begin with one, and the parts encoded by
// several encoders at once: each part goes to the encoder with the fewest
// frames waiting, which writes each of its parts into a file of its own in
// a hidden folder beside the output. ffmpeg's concat demuxer then copies
// the parts, in order, into the output. Each part lasts a whole number of
// milliseconds, so the joined file holds the same packets with the same
// timestamps as one encoder's.
//
// The pipeline hands in the show's frames in order; each encoder's frames
// wait in a queue of their own (the show's 320x200 indices and colours, 64
// KB a frame) until its feeding thread makes them into the frames ffmpeg
// takes and writes them into its pipe. A queue holds two parts: the next
// part goes to the encoder with the fewest frames waiting, and is held back
// only while that one, and so every other, still has a part to do.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/errors.h"
#include "capture/ffmpeg_process.h"
#include "capture/files.h"
#include "capture/messages.h"
#include "capture/packets.h"
#include "capture/stops.h"
#include "capture/system.h"
#include "capture/writers.h"
#include "video/video.h"

namespace {

// Where the encoders and the joiner find the parts folder, and the joiner
// the output.
const std::string PARTS_DEVICE = "/dev/fd/3";
const std::string OUTPUT_DEVICE = "/dev/fd/4";

// What one encoder of 1600x1200 FFV1 holds in memory, a little more than
// measured, and what it grows by for each pixel of the output.
constexpr std::uint64_t ENCODER_BYTES = std::uint64_t{64} << 20;
constexpr std::uint64_t ENCODER_BYTES_PER_PIXEL = 170;

// By default an encoder for each of these pixels of the frame, or for each
// of these parts of the video, whichever gives more.
constexpr std::int64_t PIXELS_AN_ENCODER = 480'000;
constexpr std::int64_t PARTS_AN_ENCODER = 6;

// The show's frame as the pipeline hands it in: its colour indices and
// colours, from which an encoder's feeding thread makes ffmpeg's frame.
class ShowFrame : public PreparedFrame {
public:
    ShowFrame() {
        data_ = pixels_.pixels;
        size_ = sizeof pixels_.pixels;
    }
    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        std::memcpy(pixels_.pixels, pixels.pixels, sizeof pixels_.pixels);
        std::memcpy(dac_, dac, sizeof dac_);
    }
    std::size_t memory() const override { return sizeof pixels_ + sizeof dac_; }

    PixelBuffer pixels_{};
    DacColours dac_{};
};

// Memory the system can give, from /proc/meminfo; 0 if unknown.
std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

// What one encoder of the output's size takes.
std::uint64_t encoder_bytes(const Options& o) {
    return ENCODER_BYTES +
           ENCODER_BYTES_PER_PIXEL * static_cast<std::uint64_t>(o.width) * static_cast<std::uint64_t>(o.height);
}

// How many encoders of each bytes half the memory available now holds; 2
// where the system does not say.
std::int64_t encoders_memory_holds(std::uint64_t each) {
    const std::uint64_t memory = available_memory();
    return memory == 0 ? 2 : static_cast<std::int64_t>(std::min<std::uint64_t>(memory / 2 / each, 1 << 20));
}

// One encoder: its ffmpeg, the queue of its frames and the thread that feeds them.
class Encoder {
public:
    // names: how ffmpeg's messages name what the user knows by name.
    Encoder(const std::vector<std::string>& arguments, int parts_fd, const DeviceNames& names, std::size_t capacity,
            std::unique_ptr<PreparedFrame> frame)
        : ffmpeg_(arguments, {parts_fd}), names_(names), frame_(std::move(frame)), queue_(capacity) {
        for (Entry& e : queue_) e.frame = std::make_unique<ShowFrame>();
    }
    ~Encoder() { stop(); }

    void start() {
        try {
            thread_ = std::thread([this] { feed(); });
        } catch (const std::system_error& e) {
            throw CaptureError(std::string("cannot start a thread: ") + e.what());
        }
    }

    // Kills ffmpeg, so that a write into its pipe returns, ends the thread
    // and then reaps ffmpeg: the process is the thread's until it has ended.
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        wakes_.notify_all();
        ffmpeg_.signal_kill();
        if (thread_.joinable()) thread_.join();
        ffmpeg_.kill();
    }

    // Queues copies of frame, waiting while the queue is full; a stop
    // signal or a failure of this encoder ends the wait.
    void add(const ShowFrame& frame, std::int64_t copies) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_the_thread(lock, [&] { return count_ < queue_.size(); });
        if (failed_) {
            lock.unlock();
            report();
        }
        Entry& e = queue_[(first_ + count_) % queue_.size()];
        lock.unlock();
        // The entry is the writer's until it is counted in.
        e.frame->prepare(frame.pixels_, frame.dac_);
        e.copies = copies;
        lock.lock();
        ++count_;
        lock.unlock();
        wakes_.notify_all();
    }

    // Frames queued and not yet written into ffmpeg's pipe.
    std::size_t waiting() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

    // Tells the thread that no frame follows, waits until it has written
    // them all and closed ffmpeg's input, and then for ffmpeg's clean exit,
    // calling tick every 10 ms meanwhile.
    void finish(const std::function<void()>& tick) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_ = true;
        wakes_.notify_all();
        wait_for_the_thread(lock, [&] { return fed_; }, tick);
        lock.unlock();
        if (failed_) report();
        thread_.join();
        const int status = ffmpeg_.wait(tick);
        finished_ = true;
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ffmpeg_.fail(status, names_);
        said_ = ffmpeg_.last_line(names_);
    }

    // Once finished: the last line its ffmpeg wrote on stderr, even though
    // it ended well (it does so when a full disk cuts its last part short).
    const std::string& said() const { return said_; }

    // Whether its ffmpeg is still at work.
    bool busy() const { return !finished_ && !ffmpeg_.ended(); }

private:
    struct Entry {
        std::unique_ptr<ShowFrame> frame;
        std::int64_t copies = 0;
    };

    // On the writer's thread, with the lock held: waits until ready() or the
    // thread's failure, looking every 10 ms for a stop signal, which only
    // the writer's thread takes.
    template <typename Ready>
    void wait_for_the_thread(std::unique_lock<std::mutex>& lock, Ready ready,
                             const std::function<void()>& tick = nullptr) {
        while (!ready() && !failed_) {
            wakes_.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            check_interrupted();
            if (tick) tick();
            lock.lock();
        }
    }

    // The thread: makes each queued frame into ffmpeg's and writes it.
    void feed() {
        try {
            for (;;) {
                Entry* e;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wakes_.wait(lock, [&] { return cancelled_ || count_ > 0 || done_; });
                    if (cancelled_) return;
                    if (count_ == 0) break;  // done, every frame written
                    e = &queue_[first_];
                }
                frame_->prepare(e->frame->pixels_, e->frame->dac_);
                for (std::int64_t i = 0; i < e->copies; ++i) {
                    const int error = write_to_pipe(ffmpeg_.input(), frame_->data(), frame_->size());
                    if (error != 0) {
                        fail(error);
                        return;
                    }
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    first_ = (first_ + 1) % queue_.size();
                    --count_;
                }
                wakes_.notify_all();
            }
            // An ffmpeg that has ended before it is told the input is
            // complete has not taken every frame, whatever its status.
            if (ffmpeg_.ended()) {
                fail(EPIPE);
                return;
            }
            ffmpeg_.close_input();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                fed_ = true;
            }
            wakes_.notify_all();
        } catch (const Interrupted&) {
            // The main thread sees the stop itself.
        } catch (...) {
            fail(0, std::current_exception());
        }
    }

    void fail(int error, std::exception_ptr exception = nullptr) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            error_ = error;
            exception_ = exception;
        }
        wakes_.notify_all();
    }

    // On the writer's thread: what went wrong in this encoder.
    [[noreturn]] void report() {
        thread_.join();
        if (exception_) std::rethrow_exception(exception_);
        if (error_ == EPIPE) ffmpeg_.fail(std::nullopt, names_);
        throw CaptureError(std::string("cannot write to ffmpeg: ") + std::strerror(error_));
    }

    FfmpegProcess ffmpeg_;
    const DeviceNames& names_;
    std::string said_;
    bool finished_ = false;  // its ffmpeg ended well and was reaped
    std::unique_ptr<PreparedFrame> frame_;  // what ffmpeg takes, made by the thread
    std::thread thread_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable wakes_;
    std::vector<Entry> queue_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool done_ = false;       // no frame follows
    bool fed_ = false;        // every frame written, the input closed
    bool failed_ = false;
    int error_ = 0;
    std::exception_ptr exception_;
    bool cancelled_ = false;
};

class Ffv1PartsWriter : public FrameWriter {
public:
    Ffv1PartsWriter(const Options& o, std::int64_t frames, std::int64_t part_frames, int encoders, int threads)
        : options_(o), part_frames_(part_frames), file_(o.output), parts_(o.output) {
        names_ = {{PARTS_DEVICE, parts_.path()}, {OUTPUT_DEVICE, o.output}};
        // An encoder's own frame numbers at which its next parts begin, for
        // as many parts as it may be given; one past its last frame opens
        // no part.
        const std::int64_t parts = (frames + part_frames - 1) / part_frames;
        std::vector<std::int64_t> splits;
        for (std::int64_t j = 1; j <= parts; ++j) splits.push_back(j * part_frames);
        // The memory is looked at again before each encoder starts, as it
        // may have gone to others meanwhile (another capture, say).
        const std::uint64_t each = encoder_bytes(o);
        for (int k = 0; k < encoders; ++k) {
            if (k > 0 && encoders_memory_holds(each) <= k) break;
            encoders_.push_back(std::make_unique<Encoder>(
                ffv1_part_arguments(o, threads, splits, PARTS_DEVICE + "/" + std::to_string(k) + "-%d" + extension()),
                parts_.fd(), names_, static_cast<std::size_t>(2 * part_frames), encoder_frame(o)));
        }
        given_.assign(encoders_.size(), 0);
        // Started with the stop signals blocked, which they keep: a stop
        // always reaches the thread that writes and waits.
        const BlockStopsForNewThreads block;
        for (auto& e : encoders_) e->start();
    }

    ~Ffv1PartsWriter() override {
        for (auto& e : encoders_) e->stop();
    }

    std::unique_ptr<PreparedFrame> new_frame() override { return std::make_unique<ShowFrame>(); }

    // The encoders started.
    int encoders() const { return static_cast<int>(encoders_.size()); }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        const auto& show = static_cast<const ShowFrame&>(frame);
        while (count > 0) {
            const std::int64_t part = written_ / part_frames_;
            if (written_ % part_frames_ == 0) {
                // A new part goes to the encoder with the fewest frames
                // waiting: parts differ in cost, and so none runs dry while
                // another holds the next part back.
                std::size_t least = 0;
                for (std::size_t k = 1; k < encoders_.size(); ++k)
                    if (encoders_[k]->waiting() < encoders_[least]->waiting()) least = k;
                owners_.push_back({least, given_[least]++});
            }
            const std::int64_t here = std::min(count, (part + 1) * part_frames_ - written_);
            encoders_[owners_.back().encoder]->add(show, here);
            written_ += here;
            count -= here;
        }
    }

    void finish() override {
        // The progress line says what is left: the encoders still at work,
        // then how much of the parts the join has copied.
        auto encoding = [&] {
            const auto busy = std::count_if(encoders_.begin(), encoders_.end(), [](auto& e) { return e->busy(); });
            finishing("joining parts (" + std::to_string(busy) + (busy == 1 ? " encoder" : " encoders") + " busy)");
        };
        for (auto& e : encoders_) e->finish(encoding);
        // The parts, in order. ffmpeg may end well and still leave out a
        // part, or cut one short where the disk filled up as it wrote the
        // part's last bytes: each must hold every frame it was given.
        std::string list = "ffconcat version 1.0\n";
        const std::int64_t parts = static_cast<std::int64_t>(owners_.size());
        std::uint64_t parts_bytes = 0;
        for (std::int64_t n = 0; n < parts; ++n) {
            const Owner& owner = owners_[static_cast<std::size_t>(n)];
            const std::string name = std::to_string(owner.encoder) + "-" + std::to_string(owner.part) + extension();
            const std::int64_t held = packets_in(name, parts_bytes);
            const std::int64_t given = std::min(part_frames_, written_ - n * part_frames_);
            if (held != given) {
                const std::string part =
                    "part " + std::to_string(n + 1) + " of " + std::to_string(parts) + " of '" + options_.output + "'";
                const std::string& said = encoders_[owner.encoder]->said();
                throw CaptureError((held <= 0 ? "ffmpeg did not write " + part
                                              : part + " holds " + std::to_string(held) + " of its " +
                                                    frames_text(given)) +
                                   (said.empty() ? "" : ": " + said));
            }
            // The join copies packets and needs no decoder; without one,
            // ffmpeg learns what it needs of a part from the file's headers
            // and stops decoding a frame of each, most of the join's time.
            list += "file 'file:" + PARTS_DEVICE + "/" + name + "'\noption codec_whitelist none\n";
            if (n + 1 < parts) list += "duration " + part_duration(options_.rate, part_frames_) + "\n";
        }
        FfmpegProcess join(join_arguments(options_, OUTPUT_DEVICE), {parts_.fd(), file_.fd()});
        const int error = write_all(join.input(), list.data(), list.size());
        if (error == EPIPE) join.fail(std::nullopt, names_);
        if (error != 0) throw CaptureError(std::string("cannot write to ffmpeg: ") + std::strerror(error));
        join.close_input();
        const int status = join.wait([&] {
            struct stat st;
            const double copied = fstat(file_.fd(), &st) == 0 && parts_bytes > 0
                                      ? static_cast<double>(st.st_size) / static_cast<double>(parts_bytes)
                                      : 0;
            finishing("joining parts " + std::to_string(static_cast<int>(std::min(copied, 1.0) * 100)) + "%");
        });
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) join.fail(status, names_);
        check_interrupted();
        // The same of the joined file.
        if (const std::int64_t held = count_video_packets(file_.fd(), options_.format->muxer); held != written_) {
            const std::string said = join.last_line(names_);
            throw CaptureError("'" + options_.output + "' holds " + std::to_string(std::max<std::int64_t>(held, 0)) +
                               " of its " + frames_text(written_) + (said.empty() ? "" : ": " + said));
        }
        // The parts were read through the folder's descriptor wherever it
        // was moved, but a folder someone else swapped is said, as for
        // every hidden file and folder of the capture.
        parts_.finish();
        file_.close();
        file_.commit(options_.force);
    }

private:
    // The packets of the part called name, its size added to bytes; -1 if
    // it is not a regular file that ffmpeg began.
    std::int64_t packets_in(const std::string& name, std::uint64_t& bytes) const {
        const Fd part(openat(parts_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (part.get() < 0 || fstat(part.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        bytes += static_cast<std::uint64_t>(st.st_size);
        return count_video_packets(part.get(), options_.format->muxer);
    }

    std::string extension() const {
        const std::size_t dot = options_.output.rfind('.');
        return dot == std::string::npos ? "" : options_.output.substr(dot);
    }

    Options options_;
    std::int64_t part_frames_;
    std::int64_t written_ = 0;
    TempFile file_;
    PartsFolder parts_;
    DeviceNames names_;
    // Which encoder has each part, as which of its own parts.
    struct Owner {
        std::size_t encoder;
        std::int64_t part;
    };
    std::vector<Owner> owners_;
    std::vector<std::int64_t> given_;  // parts given to each encoder
    std::vector<std::unique_ptr<Encoder>> encoders_;  // last, so they end before the files go
};

}  // namespace

const char* const NO_FFV1_PARTS = nullptr;

std::unique_ptr<FrameWriter> ffv1_parts_writer(const Options& o, std::int64_t frames) {
    const std::int64_t unit = ffv1_part_frames(o.rate);
    if (unit == 0 || frames < 2 * unit || o.encoders == 1) return nullptr;
    const int cores = available_cores();
    // Each part costs the join the opening of a file, and the last parts
    // keep some encoders waiting for the others: about the square root of
    // twice the frames in parts keeps both small, and at least two for
    // each encoder.
    const auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(2 * frames)));
    auto part_frames_for = [&](std::int64_t parts) { return ((frames + parts - 1) / parts + unit - 1) / unit * unit; };
    // By default one encoder for each 480,000 pixels of the frame (four at
    // 1600x1200), or one for each six parts where that is more (twelve for
    // a minute, one a core for the whole show), at least two and at most
    // one a core. Measured at 1600x1200: on a 10 s clip encoders past four
    // added little speed for their memory; on a minute twelve took 0.61 of
    // four's time and on the whole show fifteen 0.88, where each part is
    // small beside an encoder's share. Never more than there are parts,
    // and whatever was asked, no more than half the free memory holds.
    const std::int64_t pixels = static_cast<std::int64_t>(o.width) * o.height;
    const std::int64_t by_size = (pixels + PIXELS_AN_ENCODER - 1) / PIXELS_AN_ENCODER;
    const std::int64_t by_length = (frames + part_frames_for(root) - 1) / part_frames_for(root) / PARTS_AN_ENCODER;
    const std::int64_t by_default = std::min<std::int64_t>(cores, std::max<std::int64_t>({2, by_size, by_length}));
    const auto planned =
        static_cast<int>(std::min<std::int64_t>(o.encoders == 0 ? by_default : o.encoders, (frames + unit - 1) / unit));
    const std::uint64_t each = encoder_bytes(o);
    // Says so when memory holds fewer encoders than were asked for.
    auto tell = [&](int used) {
        if (o.encoders > used && used < planned && !o.quiet)
            say("using " + std::to_string(used) + " FFV1 encoder" + (used == 1 ? "" : "s") + ", not the " +
                std::to_string(o.encoders) + " asked for: half the available memory holds no more (about " +
                std::to_string((each + (1 << 20) - 1) >> 20) + " MiB each)");
    };
    const int encoders = static_cast<int>(std::min<std::int64_t>(planned, encoders_memory_holds(each)));
    if (encoders < 2) {
        tell(1);
        return nullptr;
    }
    const std::int64_t part_frames = part_frames_for(std::max<std::int64_t>(2 * encoders, root));
    // Where memory allows fewer encoders than cores, each takes more threads.
    const int threads = std::max(1, (cores + encoders - 1) / encoders);
    auto writer = std::make_unique<Ffv1PartsWriter>(o, frames, part_frames, encoders, threads);
    tell(writer->encoders());
    return writer;
}
