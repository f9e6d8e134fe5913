// A stand-in show for the window test: the window player's platform code with
// a show of its own, one known picture held for ten minutes. With
// TESTCARD_CHANGES set, the bottom right quadrant turns magenta after two
// seconds, so only the rows of the lower half change. With
// TESTCARD_SECONDS=N each run of the show ends after N seconds, and every
// run after the first has a magenta top left quadrant, so a show that plays
// again is seen to. It replaces the show driver, so it defines show_main
// itself.
#include <cstdlib>

#include "show/show.h"
#include "video/dac.h"
#include "video/timeline.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
PixelBuffer card;
int runs = 0;

// Quadrants: top left, top right, bottom left, bottom right; then magenta.
constexpr std::uint8_t COLOURS[5][3] = {{63, 32, 0}, {0, 63, 16}, {16, 32, 63}, {63, 63, 63}, {63, 0, 63}};
}  // namespace

void show_main() {
    // Each run starts at time 0, as the show's own does.
    timeline_reset();
    ++runs;
    set_graphics_mode();
    dac_set_write_index(1);
    for (const auto& c : COLOURS)
        for (std::uint8_t v : c) dac_write(v);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            card.pixels[y * SCREEN_WIDTH + x] = static_cast<std::uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
    if (runs > 1)
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) card.pixels[y * SCREEN_WIDTH + x] = 5;
    copy_words(screen, &card, 32000);
    if (std::getenv("TESTCARD_CHANGES") != nullptr) {
        wait_ms(2000);
        for (int y = 100; y < SCREEN_HEIGHT; ++y)
            for (int x = 160; x < SCREEN_WIDTH; ++x) card.pixels[y * SCREEN_WIDTH + x] = 5;
        copy_words(screen, &card, 32000);
    }
    const char* seconds = std::getenv("TESTCARD_SECONDS");
    const int hold = seconds != nullptr ? std::atoi(seconds) : 600;
    for (int i = 0; i < hold; ++i) wait_ms(1000);
    set_text_mode();
}
