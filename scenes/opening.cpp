#include "scenes/opening.h"

#include <cstring>

#include "scenes/scenes.h"
#include "text/text.h"
#include "video/palette.h"
#include "video/random.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
constexpr float FIRE_SECONDS = 18.0f;

const PageLine title_lines[2] = {{"PAPER MOONS", 20, 20}, {"ON THE ROOF", 20, 50}};
}  // namespace

std::uint8_t fire_seed(std::int16_t r) {
    // (2r / 32768) - 1 in 8 bits: -1 or 0.
    return static_cast<std::uint8_t>(2 * r / 32768 - 1);
}

void fire_seed_row(PixelBuffer& dest) {
    std::uint8_t* p = dest.pixels;
    for (int x = 0; x < SCREEN_WIDTH; ++x) p[pixel_offset(x, 199)] = fire_seed(random15());
}

namespace {
// One fire pixel from the sum of the three below it: the average, cooled by
// one in 1..154.
inline std::uint8_t fire_value(unsigned s) {
    const unsigned v = s / 3;
    return static_cast<std::uint8_t>(v >= 1 && v <= 154 ? v - 1 : v);
}
}  // namespace

void fire_propagate(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // Same result as the column scan of fire_propagate_reference, row by row:
    // there (x - 1, y + 1) and (x, y + 1) already hold this pass's values and
    // (x + 1, y + 1) still the previous ones, so a row depends only on the
    // finished row below and on that row as it was before the pass. Without
    // a chain through the column the row vectorises. Every offset is inside
    // rows 76..199.
    std::uint8_t before[SCREEN_WIDTH];  // row y + 1 before this pass
    std::memcpy(before, p + 199 * SCREEN_WIDTH, SCREEN_WIDTH);
    for (int y = 198; y >= 76; --y) {
        std::uint8_t* row = p + y * SCREEN_WIDTH;
        const std::uint8_t* below = row + SCREEN_WIDTH;
        std::uint8_t fresh[SCREEN_WIDTH];
        for (int x = 1; x <= 318; ++x)
            fresh[x] = fire_value(static_cast<unsigned>(below[x - 1] + below[x] + before[x + 1]));
        std::memcpy(before, row, SCREEN_WIDTH);
        std::memcpy(row + 1, fresh + 1, 318);
    }
}

namespace {
// The fire frames until 18 seconds after start (a clock_ticks reading).
void title_fire(std::int32_t start) {
    std::int32_t now = 0;
    while (!scene_time_up(start, now, FIRE_SECONDS)) {
        fire_seed_row(*backbuffer);
        fire_propagate(*backbuffer);
        // Rows 0..197 only: the bottom two rows of the screen stay black.
        copy_words(screen, backbuffer, 31680);
        now = clock_ticks();
    }
}
}  // namespace

void opening_scene() {
    // The driver leaves the DAC black and backbuffer clear; each page
    // restores both.
    for (const Page& page : opening_pages) {
        compose_page(page);
        show_page();
    }
    compose_page(title_lines);
    smooth_buffer(backbuffer, 2);
    copy_words(screen, backbuffer, 32000);
    fade_in(FADE_FIRE);
    const std::int32_t start = clock_ticks();
    title_fire(start);
}
