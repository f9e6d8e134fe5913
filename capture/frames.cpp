#include "capture/frames.h"

#include <cstring>

#include "video/timeline.h"

namespace {
constexpr std::int64_t US_PER_SECOND = 1000000;
}

std::int64_t timeline_frame_at(std::int64_t start_us, Rate r, std::int64_t j) {
    // floor(70 * start + 70 * j / r), kept exact: 70 * start = a + b / 1e6 and
    // 70 * j * den / num = q + rem / num, the two fractions add to less than 2.
    const std::int64_t start70 = start_us * TIMELINE_FRAMES_PER_SECOND;
    const std::int64_t a = start70 / US_PER_SECOND;
    const std::int64_t b = start70 % US_PER_SECOND;
    const std::int64_t step = j * TIMELINE_FRAMES_PER_SECOND * r.den;
    const std::int64_t q = step / r.num;
    const std::int64_t rem = step % r.num;
    const std::int64_t carry = b * r.num + rem * US_PER_SECOND >= US_PER_SECOND * r.num ? 1 : 0;
    return 1 + a + q + carry;
}

bool due_before(std::int64_t start_us, std::int64_t end_us, Rate r, std::int64_t j) {
    // start + j * den / num < end, in whole numbers.
    return end_us < 0 || j * r.den * US_PER_SECOND < (end_us - start_us) * r.num;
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

FrameRenderer::FrameRenderer(int width, int height)
    : scaler_(make_scaler(width, height)),
      out_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 + 1) {}

const std::uint8_t* FrameRenderer::render(const PixelBuffer& pixels, const std::uint8_t (&dac)[DAC_ENTRIES][3]) {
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
        out_.data() + static_cast<std::size_t>(scaler_.first_row[static_cast<std::size_t>(r)]) * row_bytes;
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
        std::memcpy(first + static_cast<std::size_t>(k) * row_bytes, first, row_bytes);
}

