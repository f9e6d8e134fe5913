#include "text/pictures.h"

#include <cstdint>

#include "text/pages.h"
#include "text/text.h"
#include "video/random.h"
#include "video/video.h"

namespace {

// Noise of 0..noise_scale-1 over the interior, smoothed, the lines laid on
// it as sx x sy blocks of bright shades, smoothed again. The one-pixel
// frame of the picture is never written. Each line's x and y place the
// top-left corner of its enlarged text, as on a page.
void make_picture(std::int32_t noise_scale, std::int16_t passes_before, std::int16_t passes_after,
                  std::int16_t sx, std::int16_t sy, Page lines) {
    for (int x = 1; x < SCREEN_WIDTH - 1; ++x)
        for (int y = 1; y < SCREEN_HEIGHT - 1; ++y)
            picture->pixels[y * SCREEN_WIDTH + x] = static_cast<std::uint8_t>(random_scaled(random15(), noise_scale));
    smooth_buffer(picture, passes_before);
    for (const PageLine& line : lines) scatter_line(line.text, line.x, line.y, sx, sy, picture);
    smooth_buffer(picture, passes_after);
}

constexpr PageLine greetings_lines[] = {
    {"GREETS TO", 80, 15},    {"ALL VISITORS AT", 40, 35}, {"BYTEWINTER XV.", 45, 55},
    {"ZORVAL", 100, 75},      {"KELPWIRE", 85, 95},        {"DRAVEL", 100, 115},
    {"AND ALL OTHER", 45, 135}, {"DEMOGROUPS", 70, 155},   {"AROUND THE WORLD", 30, 175},
};

constexpr PageLine first_intro_lines[] = {
    {"THIS IS MY", 40, 20},
    {"FIRST INTRO", 30, 60},
    {"EVER SO DONT", 20, 100},
    {"FALL ASLEEP", 30, 140},
};

constexpr PageLine see_you_lines[] = {
    {"SEE YOU", 20, 20},
    {"NEXT AT", 20, 80},
    {"BYTE 16", 20, 140},
};

}  // namespace

void make_greetings_picture() { make_picture(200, 2, 1, 2, 2, greetings_lines); }

void make_first_intro_picture() { make_picture(256, 1, 2, 3, 5, first_intro_lines); }

void make_see_you_picture() { make_picture(256, 1, 2, 5, 5, see_you_lines); }
