#include "scenes/lens.h"

#include <cmath>

#include "text/pictures.h"
#include "video/palette.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
constexpr float LENS_SECONDS = 30.0f;
}

void build_lens_tables(LensTables& tables) {
    for (int a = 0; a < LENS_ANGLES; ++a) {
        const double r = degree_radians(a);
        tables.sine[a] = static_cast<float>(std::sin(r));
        tables.cosine[a] = static_cast<float>(std::cos(r));
    }
}

LensCentre lens_centre(float t) {
    LensCentre c;
    c.cx = static_cast<std::int16_t>(trunc_to_int(158.0L + 121.0L * std::sin(phase_radians(t, 25.0f))));
    c.cy = static_cast<std::int16_t>(trunc_to_int(97.0L + 62.0L * std::cos(phase_radians(t, 20.0f))));
    return c;
}

LensPoint lens_sample(const LensTables& tables, LensCentre c, int r, int a) {
    // Extended precision keeps the tiny entries at 90, 180 and 270 degrees
    // from vanishing next to the centre coordinate.
    LensPoint p;
    p.x = static_cast<std::int16_t>(trunc_to_int(c.cx + r * static_cast<long double>(tables.sine[a])));
    p.y = static_cast<std::int16_t>(trunc_to_int(c.cy + r * static_cast<long double>(tables.cosine[a])));
    return p;
}

void draw_lens(const LensTables& tables, LensCentre c) {
    const std::uint8_t* pic = picture->pixels;
    std::uint8_t* out = backbuffer->pixels;
    for (int r = 0; r <= LENS_RADIUS; ++r) {
        const int k = r / 4;
        for (int a = 0; a < LENS_ANGLES; ++a) {
            const LensPoint p = lens_sample(tables, c, r, a);
            out[pixel_offset(p.x, p.y)] = pic[pixel_offset(p.x + k, p.y + k)];
        }
    }
}

void lens_scene() {
    fade_out();
    LensTables tables;
    build_lens_tables(tables);
    fill_buffer(backbuffer, 0);
    fill_buffer(picture, 0);
    make_greetings_picture();
    // The palette is still black: the picture arrives unseen.
    copy_words(screen, picture, 32000);
    float t = 0.0f;

    const std::int32_t start = clock_ticks();
    std::int32_t now = 0;
    while (!scene_time_up(start, now, LENS_SECONDS)) {
        const LensCentre c = lens_centre(t);
        t = t + 1.0f;
        draw_lens(tables, c);
        copy_words(screen, backbuffer, 32000);
        // Back to the unshifted picture, so the lens leaves no trace.
        copy_words(backbuffer, picture, 32000);
        // The first two frames were composed in the dark; light up once.
        if (t == 2.0f) fade_in(FADE_BLUE);
        now = clock_ticks();
    }
}
