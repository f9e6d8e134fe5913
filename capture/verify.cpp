// --verify: a file decoded by ffmpeg, frame by frame, against the show's
// frames at the file's size and rate. The file is untrusted: ffmpeg reads it
// in a process of its own (capture/system.h), its size and frame count are
// bounded before any memory is taken, and a decoder that stops sending
// frames is killed.
#include "capture/verify.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <memory>
#include <vector>

#include "capture/errors.h"
#include "capture/frames.h"
#include "capture/messages.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/run.h"
#include "capture/system.h"
#include "platform/virtual/virtual.h"
#include "video/video.h"

namespace {

// The largest frame the tool writes, and so the largest taken here.
constexpr int MAX_SIDE = 8192;
// A decoder that sends nothing for this long is taken to hang.
constexpr int QUIET_MS = 60000;
// What ffprobe may say about one stream.
constexpr std::size_t PROBE_BYTES = 1 << 16;

// The file cannot be read: the verdict's status 2.
struct Unreadable {
    std::string why;
};

// Thrown from the show's frame sink when the file holds no more frames.
struct FileDone {};

std::string ms_clock(double seconds) {
    const long long ms = std::llround(seconds * 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

std::string fps_text(Rate r) {
    if (r.den == 1) return std::to_string(r.num);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(r.num) / static_cast<double>(r.den));
    return text + std::string(" (") + std::to_string(r.num) + "/" + std::to_string(r.den) + ")";
}

struct Probe {
    int width = 0;
    int height = 0;
    Rate rate{70, 1};
    bool pictures = false;  // a PNG or a series: each picture one frame
    bool series = false;    // a numbered series of pictures
    std::string codec;      // ffmpeg's name of its codec
};

std::map<std::string, std::string> key_values(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            values.emplace(line.substr(0, eq), line.substr(eq + 1));
        from = end + 1;
    }
    return values;
}

// A whole number of at most nine digits.
std::optional<std::int64_t> whole(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The decoded frames of a file, RGB24 at its own size, in order.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    // Fills size bytes with the next frame; false after the last.
    virtual bool read(std::uint8_t* to, std::size_t size) = 0;
    // Ends the decoding (stopped early: its reader wants no more): "" when
    // every frame was decoded cleanly, else what went wrong, in words.
    virtual std::string finish(bool stopped_early) = 0;
};

// Where the frames of a file come from: its size and rate, then its frames
// as often as they are asked for.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Throws Unreadable for a file it cannot read.
    virtual Probe probe() = 0;
    // At most limit frames; for video, at the probed rate, a frame that
    // lasts several repeated.
    virtual std::unique_ptr<FrameStream> frames(const Probe& p, std::int64_t limit) = 0;
};

// ffmpeg's frames, read from its standard output.
class DecodedFrames : public FrameStream {
public:
    explicit DecodedFrames(std::unique_ptr<Decoder> d) : decoder_(std::move(d)) {}
    bool read(std::uint8_t* to, std::size_t size) override {
        for (std::size_t got = 0; got < size;) {
            const std::size_t n = decoder_->read(to + got, size - got, QUIET_MS);
            if (n == 0) return false;  // a part read is no frame
            got += n;
        }
        return true;
    }
    std::string finish(bool stopped_early) override { return tidy(decoder_->finish(stopped_early)); }

    // "[gif @ 0x55...] LZW decode failed" ("@ 0000..." on Windows): the
    // address names only ffmpeg's internals.
    static std::string tidy(std::string said) {
        if (said.rfind("[", 0) != 0) return said;
        const std::size_t end = said.find("] "), at = said.find(" @ ");
        if (end == std::string::npos || at == std::string::npos || at > end) return said;
        std::string address = said.substr(at + 3, end - at - 3);
        if (address.rfind("0x", 0) == 0) address.erase(0, 2);
        if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return said;
        return said.substr(0, at) + said.substr(end);
    }

private:
    std::unique_ptr<Decoder> decoder_;
};

// Any file that ffmpeg reads: ffprobe says its size and rate, ffmpeg
// decodes it. A PNG series is read by its %d pattern.
class FfmpegSource : public FrameSource {
public:
    explicit FfmpegSource(std::string path) : path_(std::move(path)), series_(path_.find('%') != std::string::npos) {}

    Probe probe() override {
        std::vector<std::string> a = common("ffprobe");
        a.insert(a.end(), {"-select_streams", "v:0", "-show_entries",
                           "stream=codec_name,width,height,r_frame_rate:format=format_name", "-of", "default=noprint_wrappers=1",
                           "-o", "pipe:1"});
        std::unique_ptr<Decoder> d = start(a);
        std::string text;
        char piece[4096];
        for (std::size_t n; (n = d->read(piece, sizeof piece, QUIET_MS)) > 0;) {
            text.append(piece, n);
            if (text.size() > PROBE_BYTES) throw Unreadable{"ffprobe says too much about it"};
        }
        const std::string said = DecodedFrames::tidy(d->finish(false));
        if (!said.empty()) throw Unreadable{said};
        const auto v = key_values(text);
        auto field = [&](const char* name) { return v.count(name) != 0 ? v.at(name) : std::string(); };
        Probe p;
        p.series = series_;
        p.codec = field("codec_name");
        const auto w = whole(field("width")), h = whole(field("height"));
        if (!w || !h) throw Unreadable{"it holds no video that ffmpeg can read"};
        if (*w < 1 || *h < 1 || *w > MAX_SIDE || *h > MAX_SIDE)
            throw Unreadable{"its frames are " + std::to_string(*w) + "x" + std::to_string(*h) + ", beyond " +
                             std::to_string(MAX_SIDE) + "x" + std::to_string(MAX_SIDE)};
        p.width = static_cast<int>(*w);
        p.height = static_cast<int>(*h);
        const std::string format = field("format_name");
        p.pictures = format == "image2" || format.find("_pipe") != std::string::npos;
        if (!p.pictures) {
            const std::string r = field("r_frame_rate");
            const std::size_t slash = r.find('/');
            const auto num = whole(r.substr(0, slash));
            const auto den = slash == std::string::npos ? std::optional<std::int64_t>(1) : whole(r.substr(slash + 1));
            if (!num || !den || *num < 1 || *den < 1 || *num > 1000 * *den)
                throw Unreadable{"its frame rate '" + r + "' is none the tool writes"};
            p.rate = {*num, *den};
        }
        return p;
    }

    std::unique_ptr<FrameStream> frames(const Probe& p, std::int64_t limit) override {
        std::vector<std::string> a = common("ffmpeg");
        a.insert(a.begin() + 1, "-nostdin");
        a.insert(a.end(), {"-map", "0:v:0", "-an", "-sn"});
        if (p.pictures)
            a.insert(a.end(), {"-fps_mode", "passthrough"});
        else
            a.insert(a.end(), {"-fps_mode", "cfr", "-r", std::to_string(p.rate.num) + "/" + std::to_string(p.rate.den)});
        a.insert(a.end(), {"-frames:v", std::to_string(limit), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        return std::make_unique<DecodedFrames>(start(a));
    }

private:
    // The program and its input, the input's name last.
    std::vector<std::string> common(const char* program) const {
        std::vector<std::string> a = {program, "-hide_banner", "-loglevel", "error"};
        if (std::string(program) == "ffmpeg") a.emplace_back("-xerror");
        // A series has no rate of its own: the tool writes one at 70 a second.
        if (series_) a.insert(a.end(), {"-f", "image2", "-framerate", "70"});
        a.insert(a.end(), {"-i", path_});
        return a;
    }
    std::unique_ptr<Decoder> start(const std::vector<std::string>& a) const {
        const auto at = static_cast<std::size_t>(std::find(a.begin(), a.end(), "-i") - a.begin()) + 1;
        try {
            return start_decoder(a, at, series_);
        } catch (const CaptureError& e) {
            throw Unreadable{e.what()};
        }
    }

    std::string path_;
    bool series_;
};

// The one place that decides how a file is decoded: every file by ffmpeg.
// A decoder of its own for one file type (animated WebP through libwebp,
// which this ffmpeg cannot decode) is a FrameSource in a file of its own,
// returned here for the files it reads (by their extension or first bytes);
// the comparison takes whatever source this gives.
std::unique_ptr<FrameSource> open_source(const std::string& path) { return std::make_unique<FfmpegSource>(path); }

// Output frame j of a file that starts with timeline frame first (from 1)
// at rate shows timeline frame first + floor(j * 70 / rate).
std::int64_t timeline_frame(std::int64_t first, std::int64_t j, Rate rate) {
    return first + j * 70 * rate.den / rate.num;
}

// Where a frame of the show's scaled picture takes its pixels from: the
// first column and row of each block, which stand for the block.
struct Grid {
    std::vector<int> columns;   // output columns that start a block
    std::vector<int> rows;      // output rows that start a block
    std::vector<int> row_of;    // each output row's block's first row
    std::vector<int> column_of; // each output column's block's first column
    Scaler scaler;
};

Grid make_grid(int width, int height) {
    Grid g{{}, {}, {}, {}, make_scaler(width, height)};
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
        if (x == 0 || g.scaler.source_x[x] != g.scaler.source_x[x - 1]) g.columns.push_back(static_cast<int>(x));
        g.column_of.push_back(g.columns.back());
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        if (y == 0 || g.scaler.source_y[y] != g.scaler.source_y[y - 1]) g.rows.push_back(static_cast<int>(y));
        g.row_of.push_back(g.rows.back());
    }
    return g;
}

std::uint64_t fnv1a(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
constexpr std::uint64_t FNV_START = 14695981039346656037ull;

// The key of a show frame (RGB24, 320x200) at the grid's size: its pixels
// under the blocks' first pixels.
std::uint64_t show_key(const Grid& g, const std::uint8_t* rgb) {
    std::uint64_t h = FNV_START;
    for (int y : g.rows)
        for (int x : g.columns) {
            const auto sy = static_cast<std::size_t>(g.scaler.source_y[static_cast<std::size_t>(y)]);
            const auto sx = static_cast<std::size_t>(g.scaler.source_x[static_cast<std::size_t>(x)]);
            h = fnv1a(h, rgb + (sy * SCREEN_WIDTH + sx) * 3, 3);
        }
    return h;
}

// The key of a decoded frame, or nullopt when some pixel differs from its
// block's first: then it is no enlargement of any frame at all.
std::optional<std::uint64_t> file_key(const Grid& g, const std::uint8_t* rgb, int width) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (std::size_t y = 0; y < g.row_of.size(); ++y) {
        const std::uint8_t* row = rgb + y * stride;
        if (static_cast<int>(y) != g.row_of[y]) {
            if (std::memcmp(row, rgb + static_cast<std::size_t>(g.row_of[y]) * stride, stride) != 0) return std::nullopt;
            continue;
        }
        for (std::size_t x = 0; x < g.column_of.size(); ++x)
            if (std::memcmp(row + x * 3, row + static_cast<std::size_t>(g.column_of[x]) * 3, 3) != 0) return std::nullopt;
    }
    std::uint64_t h = FNV_START;
    for (int y : g.rows)
        for (int x : g.columns) h = fnv1a(h, rgb + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3, 3);
    return h;
}

// A coarse picture of a frame, cells of the frame's size in fortieths and
// twenty-fifths, each its mean colour: to find where a lossy file starts.
constexpr std::size_t CELLS_X = 40, CELLS_Y = 25;
using Thumb = std::vector<std::uint8_t>;
// The frames whose coarse pictures place a lossy file.
constexpr std::size_t START_FRAMES = 16;

Thumb thumb(const std::uint8_t* rgb, int width, int height) {
    Thumb t(CELLS_X * CELLS_Y * 3, 0);
    std::vector<double> sum(t.size(), 0.0);
    std::vector<double> count(CELLS_X * CELLS_Y, 0.0);
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t cy = y * CELLS_Y / h;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t cell = cy * CELLS_X + x * CELLS_X / w;
            const std::uint8_t* p = rgb + (y * w + x) * 3;
            for (std::size_t c = 0; c < 3; ++c) sum[cell * 3 + c] += p[c];
            count[cell] += 1;
        }
    }
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(std::lround(sum[i] / std::max(1.0, count[i / 3])));
    return t;
}

// Every timeline frame's key at the grid's size and its coarse picture.
struct ShowIndex {
    std::vector<std::uint64_t> keys;  // [k - 1] for timeline frame k
    std::vector<Thumb> thumbs;
};

// The coarse pictures only with thumbs: an exact file needs none of them.
ShowIndex index_show(const Grid& g, bool thumbs) {
    ShowIndex index;
    FrameRenderer renderer(SCREEN_WIDTH, SCREEN_HEIGHT);
    virtual_set_display_sink([](bool) {});
    virtual_set_frame_sink([&](std::int64_t, std::int64_t count, const PixelBuffer& pixels, const DacColours& dac) {
        check_interrupted();
        const std::uint8_t* rgb = renderer.render(pixels, dac);
        const std::uint64_t key = show_key(g, rgb);
        const Thumb t = thumbs ? thumb(rgb, SCREEN_WIDTH, SCREEN_HEIGHT) : Thumb{};
        for (std::int64_t i = 0; i < count; ++i) {
            index.keys.push_back(key);
            if (thumbs) index.thumbs.push_back(t);
        }
    });
    run_virtual_show();
    virtual_set_frame_sink(nullptr);
    return index;
}

// Where the file starts: the timeline frame its first frame is, the one of
// those whose keys agree with the most of the file's frames (the earliest
// of equals); for a lossy file the one most like its first frame.
struct Start {
    std::int64_t first = 1;
    bool exact = false;
};


Start find_start(const ShowIndex& index, const std::vector<std::optional<std::uint64_t>>& keys,
                 const std::vector<Thumb>& firsts, Rate rate) {
    const std::int64_t show_frames = static_cast<std::int64_t>(index.keys.size());
    Start best;
    std::int64_t best_run = -1;
    if (keys[0])
        for (std::int64_t k = 1; k <= show_frames; ++k) {
            if (index.keys[static_cast<std::size_t>(k - 1)] != *keys[0]) continue;
            std::int64_t run = 1;
            for (; run < static_cast<std::int64_t>(keys.size()); ++run) {
                const std::int64_t t = timeline_frame(k, run, rate);
                if (t > show_frames || !keys[static_cast<std::size_t>(run)] ||
                    *keys[static_cast<std::size_t>(run)] != index.keys[static_cast<std::size_t>(t - 1)])
                    break;
            }
            if (run > best_run) {
                best_run = run;
                best = {k, true};
            }
            if (run == static_cast<std::int64_t>(keys.size())) break;
        }
    if (best.exact || index.thumbs.empty()) return best;
    double least = std::numeric_limits<double>::max();
    for (std::int64_t k = 1; k <= show_frames; ++k) {
        double d = 0;
        for (std::size_t j = 0; j < firsts.size(); ++j) {
            const std::int64_t shown = std::min(timeline_frame(k, static_cast<std::int64_t>(j), rate), show_frames);
            const Thumb& t = index.thumbs[static_cast<std::size_t>(shown - 1)];
            for (std::size_t i = 0; i < t.size(); ++i) {
                const double delta = int{t[i]} - int{firsts[j][i]};
                d += delta * delta;
            }
        }
        if (d < least) {
            least = d;
            best.first = k;
        }
    }
    return best;
}

// What the comparison of every frame found.
struct Comparison {
    std::int64_t frames = 0;          // file frames compared
    std::int64_t first_differing = -1;  // file frame, or -1
    std::int64_t differing_pixels = 0;  // in that frame
    int largest = 0;                    // its largest difference of a component
    double first_psnr = 0;              // its PSNR
    double squared = 0;                 // sum of squared differences over every frame
    double lowest_psnr = std::numeric_limits<double>::infinity();
    std::int64_t lowest_at = -1;
    bool beyond_show = false;  // the file holds frames after the show's end
};

double psnr(double squared, double samples) {
    return squared == 0 ? std::numeric_limits<double>::infinity()
                        : 10 * std::log10(255.0 * 255.0 * samples / squared);
}

// The show at the file's size against the file's frames, frame for frame.
Comparison compare(FrameSource& source, const Probe& p, std::int64_t first, std::int64_t limit, bool stop_at_difference,
                   std::string& said) {
    Comparison c;
    const std::size_t bytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3;
    std::vector<std::uint8_t> frame(bytes);
    std::unique_ptr<FrameStream> d = source.frames(p, limit);
    FrameRenderer renderer(p.width, p.height);
    bool have = d->read(frame.data(), bytes);
    bool stopped = false;
    virtual_set_display_sink([](bool) {});
    virtual_set_frame_sink([&](std::int64_t shown, std::int64_t count, const PixelBuffer& pixels, const DacColours& dac) {
        check_interrupted();
        const std::uint8_t* show = nullptr;
        while (have && timeline_frame(first, c.frames, p.rate) < shown + count) {
            if (timeline_frame(first, c.frames, p.rate) >= shown) {
                if (show == nullptr) show = renderer.render(pixels, dac);
                double squared = 0;
                std::int64_t differing = 0;
                int largest = 0;
                if (std::memcmp(show, frame.data(), bytes) != 0)
                    for (std::size_t i = 0; i < bytes; i += 3) {
                        bool differs = false;
                        for (std::size_t k = i; k < i + 3; ++k) {
                            const int delta = std::abs(int{show[k]} - int{frame[k]});
                            squared += delta * delta;
                            largest = std::max(largest, delta);
                            differs = differs || delta != 0;
                        }
                        differing += differs;
                    }
                c.squared += squared;
                const double frame_psnr = psnr(squared, static_cast<double>(bytes));
                if (frame_psnr < c.lowest_psnr) {
                    c.lowest_psnr = frame_psnr;
                    c.lowest_at = c.frames;
                }
                if (differing > 0 && c.first_differing < 0) {
                    c.first_differing = c.frames;
                    c.differing_pixels = differing;
                    c.largest = largest;
                    c.first_psnr = frame_psnr;
                }
            }
            ++c.frames;
            if (c.first_differing >= 0 && stop_at_difference) {
                stopped = true;
                throw FileDone{};
            }
            have = d->read(frame.data(), bytes);
        }
        if (!have) throw FileDone{};
    });
    try {
        if (have) run_virtual_show();
        c.beyond_show = have;
        stopped = stopped || have;
    } catch (const FileDone&) {
    }
    virtual_set_frame_sink(nullptr);
    said = d->finish(stopped);
    return c;
}

std::string size_text(const Probe& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

double show_seconds(std::int64_t timeline) { return static_cast<double>(timeline - 1) / 70.0; }

// The lossy outputs, by ffmpeg's name of their codec: a name of each
// output, and the codec's name in words.
struct LossyOutput {
    const char* codec;
    const char* output;
    const char* name;
};
constexpr LossyOutput LOSSY_OUTPUTS[] = {{"h264", "default.mp4", "H.264"}, {"vp9", "default.webm", "VP9"}};

// What this tool's default settings make of the same part of the show at
// the file's codec, size and rate: its PSNR against the show, the part
// captured again into a folder of its own and compared as the file was.
// nullopt for a codec the tool writes only exactly.
std::optional<std::pair<double, const char*>> default_psnr(const Probe& p, std::int64_t first, std::int64_t frames) {
    const LossyOutput* lossy = nullptr;
    for (const LossyOutput& l : LOSSY_OUTPUTS)
        if (p.codec == l.codec) lossy = &l;
    if (lossy == nullptr || p.pictures) return std::nullopt;
    const std::unique_ptr<PrivateFolder> folder = make_private_folder();
    const std::string target = folder->path() + "/" + lossy->output;
    // Timeline frame first is on screen from (first - 1) / 70 s on: the
    // start rounded up to the microsecond is within it.
    const std::int64_t start_us = ((first - 1) * 1000000 + 69) / 70;
    char start[32];
    std::snprintf(start, sizeof start, "%lld.%06lld", static_cast<long long>(start_us / 1000000),
                  static_cast<long long>(start_us % 1000000));
    std::vector<std::string> arguments = {"papermoons-capture", "-q", "-ss", start, "--frames", std::to_string(frames),
                                          "-s", size_text(p),
                                          "-r", std::to_string(p.rate.num) + "/" + std::to_string(p.rate.den), target};
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    Progress quiet;
    run_capture(parse_options(static_cast<int>(arguments.size()), pointers.data()), quiet);
    FfmpegSource source(target);
    const Probe made = source.probe();
    std::string said;
    const Comparison c = compare(source, made, first, frames, false, said);
    if (!said.empty()) throw CaptureError("the tool's own " + std::string(lossy->name) + ": " + said);
    return std::pair{psnr(c.squared, static_cast<double>(c.frames) * p.width * p.height * 3), lossy->name};
}

// printf's format into a string.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The verdict's status, its line in out.
int verdict(const std::string& path, std::string& out) {
    const std::unique_ptr<FrameSource> source = open_source(path);
    const Probe p = source->probe();
    const Grid grid = make_grid(p.width, p.height);
    ShowIndex index = index_show(grid, false);
    const std::int64_t show_frames = static_cast<std::int64_t>(index.keys.size());
    // No more frames than the whole show at the file's rate, and one more to
    // see that there are more.
    const std::int64_t limit = (show_frames * p.rate.num + 70 * p.rate.den - 1) / (70 * p.rate.den) + 1;

    // First pass: each frame's key, to find where in the show the file starts.
    std::vector<std::optional<std::uint64_t>> keys;
    std::vector<Thumb> first_thumbs;
    {
        const std::size_t bytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3;
        std::vector<std::uint8_t> frame(bytes);
        std::unique_ptr<FrameStream> d = source->frames(p, limit);
        while (d->read(frame.data(), bytes)) {
            if (first_thumbs.size() < START_FRAMES) first_thumbs.push_back(thumb(frame.data(), p.width, p.height));
            keys.push_back(file_key(grid, frame.data(), p.width));
        }
        const std::string said = d->finish(false);
        if (!said.empty()) throw Unreadable{keys.empty() ? said : "after " + frames_text(static_cast<std::int64_t>(keys.size())) + ": " + said};
        if (keys.empty()) throw Unreadable{"it holds no frame"};
    }
    Start start = find_start(index, keys, first_thumbs, p.rate);
    if (!start.exact) {
        // Not the show's frames from any place: placed by likeness.
        index = index_show(grid, true);
        start = find_start(index, keys, first_thumbs, p.rate);
    }

    std::string said;
    const Comparison c = compare(*source, p, start.first, limit, start.exact, said);
    if (!said.empty()) throw Unreadable{said};
    const std::string from = "show from " + ms_clock(show_seconds(start.first));
    const std::string at = fps_text(p.rate) + " fps, " + size_text(p);
    auto frame_place = [&](std::int64_t j) {
        return "frame " + std::to_string(j + 1) + " (show time " +
               ms_clock(show_seconds(timeline_frame(start.first, j, p.rate))) + ")";
    };
    char text[160];
    if (c.beyond_show) {
        out = formatted("%s: differs: %s, %s; it holds frames after the show's end\n", printable(path).c_str(),
                    from.c_str(), at.c_str());
        return VERIFY_DIFFERS;
    }
    if (c.first_differing < 0 && c.frames == static_cast<std::int64_t>(keys.size())) {
        if (c.frames == 1 && !p.series) {
            // The frames of the show that are this picture from the first on.
            std::int64_t last = start.first;
            while (last < show_frames && index.keys[static_cast<std::size_t>(last)] == *keys[0]) ++last;
            out = formatted("%s: exact: the show's frame from %s to %s, %s\n", printable(path).c_str(),
                        ms_clock(show_seconds(start.first)).c_str(), ms_clock(show_seconds(last + 1)).c_str(),
                        size_text(p).c_str());
            return VERIFY_EXACT;
        }
        const double end = show_seconds(start.first) + static_cast<double>(c.frames * p.rate.den) / static_cast<double>(p.rate.num);
        out = formatted("%s: exact: show %s to %s, %s, %s\n", printable(path).c_str(), ms_clock(show_seconds(start.first)).c_str(),
                    ms_clock(std::min(end, static_cast<double>(show_frames) / 70.0)).c_str(), at.c_str(),
                    frames_text(c.frames).c_str());
        return VERIFY_EXACT;
    }
    if (start.exact) {
        std::snprintf(text, sizeof text, "%lld of %lld pixels differ, by up to %d, PSNR %.1f dB",
                      static_cast<long long>(c.differing_pixels), static_cast<long long>(p.width) * p.height, c.largest,
                      c.first_psnr);
        out = formatted("%s: differs: %s, %s; first at %s: %s\n", printable(path).c_str(), from.c_str(), at.c_str(),
                    frame_place(c.first_differing).c_str(), text);
        return VERIFY_DIFFERS;
    }
    const double file_psnr = psnr(c.squared, static_cast<double>(c.frames) * p.width * p.height * 3);
    std::snprintf(text, sizeof text, "PSNR %.1f dB over %lld frames, lowest %.1f dB at ", file_psnr,
                  static_cast<long long>(c.frames), c.lowest_psnr);
    // Against what the defaults give for the same place: within half a dB,
    // as a lossy file's place may be a frame or so off where the show holds
    // its picture, or that figure.
    std::string defaults;
    std::optional<std::pair<double, const char*>> by_defaults;
    try {
        by_defaults = default_psnr(p, start.first, c.frames);
    } catch (const std::runtime_error&) {
        // No figure to set beside the file's (no encoder, no room): the
        // file's own verdict stands without it.
    }
    if (const auto& d = by_defaults) {
        char figure[96];
        if (std::abs(d->first - file_psnr) < 0.5)
            std::snprintf(figure, sizeof figure, "; what this tool's default %s gives (%.1f dB)", d->second, d->first);
        else
            std::snprintf(figure, sizeof figure, "; this tool's default %s gives %.1f dB", d->second, d->first);
        defaults = figure;
    }
    out = formatted("%s: not exact (lossy): %s, %s; %s%s%s\n", printable(path).c_str(), from.c_str(), at.c_str(), text,
                    frame_place(c.lowest_at).c_str(), defaults.c_str());
    return VERIFY_DIFFERS;
}

}  // namespace

int verify_file(const std::string& path) {
    try {
        std::string line;
        const int status = verdict(path, line);
        return print_text(line, "verdict") == 0 ? status : VERIFY_UNREADABLE;
    } catch (const Unreadable& u) {
        print_error("papermoons-capture: '" + printable(path) + "' cannot be verified: " + printable(u.why) + "\n");
        return VERIFY_UNREADABLE;
    } catch (const std::bad_alloc&) {
        print_error("papermoons-capture: '" + printable(path) + "' cannot be verified: not enough memory\n");
        return VERIFY_UNREADABLE;
    } catch (const CaptureError& e) {
        print_error("papermoons-capture: '" + printable(path) + "' cannot be verified: " + printable(e.what()) + "\n");
        return VERIFY_UNREADABLE;
    }
}

std::optional<int> verify_command(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string first = argv[1];
    if (first == "--verify") {
        if (argc != 3) throw UsageError("--verify takes one FILE and no other option");
        return verify_file(argv[2]);
    }
    if (first.rfind("--verify=", 0) == 0) {
        if (argc != 2) throw UsageError("--verify takes one FILE and no other option");
        return verify_file(first.substr(9));
    }
    for (int i = 2; i < argc && std::string(argv[i]) != "--"; ++i)
        if (std::string(argv[i]) == "--verify" || std::string(argv[i]).rfind("--verify=", 0) == 0)
            throw UsageError("--verify takes one FILE and no other option");
    return std::nullopt;
}
