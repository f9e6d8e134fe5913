// A stand-in show for the window test: the window player's platform code with
// a show of its own, one known picture held for ten minutes. With
// TESTCARD_CHANGES set, the bottom right quadrant turns magenta after two
// seconds, so only the rows of the lower half change. It replaces the show
// driver, so it defines show_main itself.
#include <cstdlib>

#include "show/show.h"
#include "video/dac.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
PixelBuffer card;

// Quadrants: top left, top right, bottom left, bottom right; then magenta.
constexpr std::uint8_t COLOURS[5][3] = {{63, 32, 0}, {0, 63, 16}, {16, 32, 63}, {63, 63, 63}, {63, 0, 63}};
}  // namespace

void show_main() {
    set_graphics_mode();
    dac_set_write_index(1);
    for (const auto& c : COLOURS)
        for (std::uint8_t v : c) dac_write(v);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            card.pixels[y * SCREEN_WIDTH + x] = static_cast<std::uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
    copy_words(screen, &card, 32000);
    if (std::getenv("TESTCARD_CHANGES") != nullptr) {
        wait_ms(2000);
        for (int y = 100; y < SCREEN_HEIGHT; ++y)
            for (int x = 160; x < SCREEN_WIDTH; ++x) card.pixels[y * SCREEN_WIDTH + x] = 5;
        copy_words(screen, &card, 32000);
    }
    for (int i = 0; i < 600; ++i) wait_ms(1000);
    set_text_mode();
}
