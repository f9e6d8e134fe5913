#include "capture/frames.h"

#include <algorithm>
#include <cstring>

#include "capture/errors.h"
#include "video/timeline.h"

namespace {
constexpr std::int64_t US_PER_SECOND = 1000000;
// Products of a time in microseconds and a rate exceed 64 bits.
__extension__ typedef __int128 Wide;
}

OutputSchedule::OutputSchedule(std::int64_t start_us, std::int64_t end_us, Rate rate, std::int64_t frames)
    : start_us_(start_us), end_us_(end_us), rate_(rate), frames_(frames) {}

namespace {
// ceil(a / b) for b > 0 and a >= 0; 0 for a <= 0.
std::int64_t count_below(Wide a, Wide b) { return a <= 0 ? 0 : static_cast<std::int64_t>((a + b - 1) / b); }
}  // namespace

std::int64_t OutputSchedule::frames_through(std::int64_t last) const {
    // Frame j shows a frame up to last while 70 * (start + j / r) < last,
    // that is j * 70e6 * den < (last * 1e6 - 70 * start) * num.
    std::int64_t n = count_below(
        (static_cast<Wide>(last) * US_PER_SECOND - static_cast<Wide>(start_us_) * TIMELINE_FRAMES_PER_SECOND) *
            rate_.num,
        static_cast<Wide>(TIMELINE_FRAMES_PER_SECOND) * US_PER_SECOND * rate_.den);
    const std::int64_t limit = frames_in_range();
    return limit >= 0 ? std::min(n, limit) : n;
}

std::int64_t OutputSchedule::frames_in_range() const {
    if (end_us_ < 0) return frames_;
    // Frame j is due before the end while j * den * 1e6 < (end - start) * num.
    const std::int64_t n =
        count_below(static_cast<Wide>(end_us_ - start_us_) * rate_.num, static_cast<Wide>(rate_.den) * US_PER_SECOND);
    return frames_ >= 0 ? std::min(n, frames_) : n;
}

bool OutputSchedule::done(std::int64_t count) const {
    const std::int64_t limit = frames_in_range();
    return limit >= 0 && count >= limit;
}

double OutputSchedule::seconds(std::int64_t count) const {
    return static_cast<double>(count) * static_cast<double>(rate_.den) / static_cast<double>(rate_.num);
}

void check_single_picture(Options& o) {
    if (!o.format->numbered || o.pattern.numbered) return;
    if (o.frames < 0 && o.end_us < 0) o.frames = 1;
    const std::int64_t frames = OutputSchedule(o.start_us, o.end_us, o.rate, o.frames).frames_in_range();
    if (frames > 1)
        throw UsageError("'" + o.output + "' is a single picture but the range holds " + std::to_string(frames) +
                         " frames: name a series with a frame-number field such as %05d, or give one frame");
}

Scaler make_scaler(int width, int height) {
    Scaler s{width, height, std::vector<int>(static_cast<std::size_t>(width)),
             std::vector<int>(static_cast<std::size_t>(height)), std::vector<int>(SCREEN_HEIGHT, 0),
             std::vector<int>(SCREEN_HEIGHT, 0)};
    // The centre of output pixel x is at (x + 1/2) * 320 / width source pixels.
    for (int x = 0; x < width; ++x)
        s.source_x[static_cast<std::size_t>(x)] = static_cast<int>((2LL * x + 1) * SCREEN_WIDTH / (2LL * width));
    for (int y = 0; y < height; ++y) {
        const int r = static_cast<int>((2LL * y + 1) * SCREEN_HEIGHT / (2LL * height));
        s.source_y[static_cast<std::size_t>(y)] = r;
        if (s.rows[static_cast<std::size_t>(r)]++ == 0) s.first_row[static_cast<std::size_t>(r)] = y;
    }
    return s;
}

namespace {

constexpr int CHUNK = 32;  // pixels compared and converted together

bool same_chunk(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t x = 0;
    for (int i = 0; i < CHUNK; i += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, a + i, 8);
        std::memcpy(&v, b + i, 8);
        x |= u ^ v;
    }
    return x == 0;
}

// Pixels [from, to) of one row of indices as RGB24 at out. Each pixel is one
// four-byte store whose spare byte the next pixel overwrites; the last one is
// stored as three bytes so nothing beyond the run changes.
void convert(const std::uint8_t* src, int from, int to, const std::uint8_t (&colours)[DAC_ENTRIES][4],
             std::uint8_t* out) {
    for (int x = from; x < to - 1; ++x) std::memcpy(out + 3 * x, colours[src[x]], 4);
    std::memcpy(out + 3 * (to - 1), colours[src[to - 1]], 3);
}

}  // namespace

FrameRenderer::FrameRenderer(int width, int height, int picture_width, int picture_height)
    : scaler_(make_scaler(picture_width, picture_height)),
      stride_(static_cast<std::size_t>(width) * 3),
      origin_(static_cast<std::size_t>((height - picture_height) / 2) * stride_ +
              static_cast<std::size_t>((width - picture_width) / 2) * 3),
      out_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 + 1) {}

const std::uint8_t* FrameRenderer::render(const PixelBuffer& pixels, const DacColours&dac) {
    std::uint8_t colours[DAC_ENTRIES][4];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        for (int c = 0; c < 3; ++c) colours[i][c] = dac_to_8bit(dac[i][c]);
        colours[i][3] = 0;
    }
    // With other colours every pixel may look different; with the same ones
    // only changed indices do.
    const bool incremental = have_previous_ && std::memcmp(dac, previous_dac_, sizeof previous_dac_) == 0;
    for (int r = 0; r < SCREEN_HEIGHT; ++r) {
        if (scaler_.rows[static_cast<std::size_t>(r)] == 0) continue;
        const std::uint8_t* src = pixels.pixels + r * SCREEN_WIDTH;
        if (incremental && std::memcmp(src, previous_.pixels + r * SCREEN_WIDTH, SCREEN_WIDTH) == 0) continue;
        render_row(r, src, colours, !incremental);
        std::memcpy(previous_.pixels + r * SCREEN_WIDTH, src, SCREEN_WIDTH);
    }
    std::memcpy(previous_dac_, dac, sizeof previous_dac_);
    have_previous_ = true;
    return out_.data();
}

void FrameRenderer::render_row(int r, const std::uint8_t* src, const std::uint8_t (&colours)[DAC_ENTRIES][4],
                               bool whole) {
    const std::uint8_t* old = previous_.pixels + r * SCREEN_WIDTH;
    const std::size_t row_bytes = static_cast<std::size_t>(scaler_.width) * 3;
    std::uint8_t* first =
        out_.data() + origin_ + static_cast<std::size_t>(scaler_.first_row[static_cast<std::size_t>(r)]) * stride_;
    if (scaler_.width == SCREEN_WIDTH) {
        // Native width: the identity map, so only changed chunks are converted.
        for (int x = 0; x < SCREEN_WIDTH; x += CHUNK)
            if (whole || !same_chunk(src + x, old + x)) convert(src, x, x + CHUNK, colours, first);
    } else {
        std::uint8_t line[SCREEN_WIDTH * 3 + 1];
        convert(src, 0, SCREEN_WIDTH, colours, line);
        const int* sx = scaler_.source_x.data();
        for (int x = 0; x < scaler_.width - 1; ++x) std::memcpy(first + 3 * x, line + 3 * sx[x], 4);
        std::memcpy(first + 3 * (scaler_.width - 1), line + 3 * sx[scaler_.width - 1], 3);
    }
    for (int k = 1; k < scaler_.rows[static_cast<std::size_t>(r)]; ++k)
        std::memcpy(first + static_cast<std::size_t>(k) * stride_, first, row_bytes);
}

