// --verify's reader of WebP: libwebp's own demuxer and animation decoder, as
// this system's ffmpeg decodes no animated WebP. The file is untrusted: it
// is read once through a descriptor opened here, its size and canvas are
// bounded and its structure checked whole before anything is decoded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/demux.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "capture/frame_source.h"

namespace {

// The largest file taken: far more than the whole show at 8192x8192.
constexpr std::int64_t MAX_BYTES = std::int64_t{1} << 31;
// The longest clip taken, in ms: a day, far longer than the show.
constexpr std::int64_t MAX_MS = 24 * 3600 * 1000;

// The whole file, or nullopt when it is no WebP (or cannot be opened, which
// ffmpeg then says in its words).
std::optional<std::vector<std::uint8_t>> webp_bytes(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 12) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    auto read_up_to = [&](std::size_t size) {
        const std::size_t from = bytes.size();
        bytes.resize(from + size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = read(fd, bytes.data() + from + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Unreadable{std::string("cannot read it: ") + std::strerror(errno)};
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(from + got);
    };
    read_up_to(12);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    if (st.st_size > MAX_BYTES) throw Unreadable{"it is larger than the 2 GiB a WebP is taken at"};
    read_up_to(static_cast<std::size_t>(st.st_size) - 12);
    return bytes;
}

// Frame j of a clip at rate starts at floor(j * 1000 / rate) ms.
std::int64_t start_ms(std::int64_t j, Rate r) { return j * 1000 * r.den / r.num; }
// The first frame that starts at or after ms.
std::int64_t first_from(std::int64_t ms, Rate r) { return (ms * r.num + 1000 * r.den - 1) / (1000 * r.den); }

// How many frames a file of these durations holds at rate, written as the
// capture tool writes: each frame starts at floor(j * 1000 / rate) ms, a
// frame the same as the one before lengthens it, and the last lasts
// floor(1000 / rate) ms; 0 where the durations are not so.
std::int64_t frames_at(const std::vector<std::int64_t>& durations, Rate r) {
    const std::int64_t last = start_ms(1, r);
    if (last < 1) return 0;
    std::int64_t at = 0, j = 0;
    for (std::size_t k = 0; k + 1 < durations.size(); ++k) {
        at += durations[k];
        const std::int64_t next = first_from(at, r);
        if (next <= j || start_ms(next, r) != at) return 0;
        j = next;
    }
    const std::int64_t end = at + durations.back() - last;  // the last frame's start
    const std::int64_t final_frame = first_from(end, r);
    if (end < at || final_frame < j || start_ms(final_frame, r) != end) return 0;
    return final_frame + 1;
}

// The simplest rate the tool writes a WebP at (at most 90 a second) that
// the durations fit: whole rates first, then the broadcast ones, one, two
// and three decimals, and one frame in whole seconds; with the number of
// frames it gives, or nullopt.
std::optional<std::pair<Rate, std::int64_t>> rate_of(const std::vector<std::int64_t>& durations) {
    // Every frame lasts at least floor(1000 / rate) ms, the last exactly.
    const std::int64_t last = durations.back();
    std::optional<std::pair<Rate, std::int64_t>> found;
    auto fits = [&](Rate r) {
        if (start_ms(1, r) != last) return false;
        const std::int64_t frames = frames_at(durations, r);
        if (frames == 0) return false;
        const std::int64_t g = std::gcd(r.num, r.den);
        found = std::pair{Rate{r.num / g, r.den / g}, frames};
        return true;
    };
    for (std::int64_t n = 1; n <= 90; ++n)
        if (fits({n, 1})) return found;
    for (std::int64_t n : {24, 30, 48, 60})
        if (fits({n * 1000, 1001})) return found;
    for (std::int64_t places : {10, 100, 1000})
        for (std::int64_t n = 1; n <= 90 * places; ++n)
            if (n % 10 != 0 && fits({n, places})) return found;
    for (std::int64_t d = 2; d <= 16777; ++d)
        if (fits({1, d})) return found;
    return std::nullopt;
}

// libwebp's frames, each the canvas it composes, repeated over the clip's
// frames it lasts; opaque pixels as they are, others over black.
class WebpFrames : public FrameStream {
public:
    WebpFrames(const std::vector<std::uint8_t>& bytes, Rate rate, std::int64_t frames, std::int64_t limit)
        : rate_(rate), frames_(std::min(frames, limit)) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) throw Unreadable{"libwebp cannot start its decoder"};
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData data = {bytes.data(), bytes.size()};
        decoder_ = WebPAnimDecoderNew(&data, &options);
        WebPAnimInfo info;
        if (decoder_ == nullptr || !WebPAnimDecoderGetInfo(decoder_, &info)) {
            WebPAnimDecoderDelete(decoder_);
            throw Unreadable{"libwebp cannot decode it"};
        }
        pixels_ = static_cast<std::size_t>(info.canvas_width) * info.canvas_height;
    }
    ~WebpFrames() override { WebPAnimDecoderDelete(decoder_); }
    WebpFrames(const WebpFrames&) = delete;
    WebpFrames& operator=(const WebpFrames&) = delete;

    bool read(std::uint8_t* to, std::size_t size) override {
        if (next_ >= frames_ || !error_.empty() || size != pixels_ * 3) return false;
        // The canvas on show at the frame's start; the file's last frame
        // stands for the clip's last.
        const std::int64_t at = start_ms(next_, rate_);
        while (canvas_ == nullptr || end_ms_ <= at) {
            if (!WebPAnimDecoderHasMoreFrames(decoder_)) {
                if (canvas_ != nullptr && next_ + 1 == frames_) break;
                error_ = "its frames end at " + std::to_string(end_ms_) + " ms, before frame " + std::to_string(next_ + 1);
                return false;
            }
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(decoder_, &canvas_, &timestamp)) {
                error_ = "libwebp cannot decode its frame " + std::to_string(decoded_ + 1);
                return false;
            }
            ++decoded_;
            end_ms_ = timestamp;
        }
        for (std::size_t p = 0; p < pixels_; ++p) {
            const std::uint8_t* c = canvas_ + 4 * p;
            for (std::size_t k = 0; k < 3; ++k)
                to[3 * p + k] = c[3] == 255 ? c[k] : static_cast<std::uint8_t>((c[k] * c[3] + 127) / 255);
        }
        ++next_;
        return true;
    }
    std::string finish(bool) override { return error_; }

private:
    Rate rate_;
    std::int64_t frames_;
    WebPAnimDecoder* decoder_ = nullptr;
    std::size_t pixels_ = 0;
    std::uint8_t* canvas_ = nullptr;  // the decoder's, until its next frame
    std::int64_t end_ms_ = 0;         // when the canvas's frame ends
    std::int64_t decoded_ = 0;
    std::int64_t next_ = 0;
    std::string error_;
};

class WebpSource : public FrameSource {
public:
    explicit WebpSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Probe probe() override {
        // The demuxer takes only a whole, well-formed file.
        const WebPData data = {bytes_.data(), bytes_.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        if (demux == nullptr) throw Unreadable{"its WebP structure is damaged or cut short"};
        const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
        const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        std::vector<std::int64_t> durations;
        WebPIterator frame;
        if (WebPDemuxGetFrame(demux, 1, &frame)) {
            do durations.push_back(frame.duration);
            while (WebPDemuxNextFrame(&frame));
            WebPDemuxReleaseIterator(&frame);
        }
        WebPDemuxDelete(demux);
        if (width < 1 || height < 1 || width > MAX_VERIFY_SIDE || height > MAX_VERIFY_SIDE)
            throw Unreadable{"its frames are " + std::to_string(width) + "x" + std::to_string(height) + ", beyond " +
                             std::to_string(MAX_VERIFY_SIDE) + "x" + std::to_string(MAX_VERIFY_SIDE)};
        if (durations.empty()) throw Unreadable{"it holds no frame"};
        std::int64_t total = 0;
        for (std::int64_t d : durations) total += d;
        if (total > MAX_MS) throw Unreadable{"it lasts longer than any capture"};
        Probe p;
        p.width = static_cast<int>(width);
        p.height = static_cast<int>(height);
        if (!animated) {
            // A still picture: one frame.
            p.pictures = true;
            frames_ = 1;
            return p;
        }
        const auto fit = rate_of(durations);
        if (!fit) throw Unreadable{"its frame durations fit no rate the tool writes"};
        p.rate = fit->first;
        frames_ = fit->second;
        return p;
    }

    std::unique_ptr<FrameStream> frames(const Probe& p, std::int64_t limit) override {
        return std::make_unique<WebpFrames>(bytes_, p.pictures ? Rate{1000, 1} : p.rate, frames_, limit);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> webp_source(const std::string& path) {
    std::optional<std::vector<std::uint8_t>> bytes = webp_bytes(path);
    if (!bytes) return nullptr;
    return std::make_unique<WebpSource>(std::move(*bytes));
}
