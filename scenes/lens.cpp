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
    build_degree_tables(tables.sine, tables.cosine, LENS_ANGLES);
    // trunc(c + r * entry) is c plus an offset that does not depend on the
    // integer c across the lens path (the sum is exact or, for the tiny
    // entries, stays on the same side of c), so the samples around one
    // centre give the map for all of them. Reads come from one buffer and
    // writes go to another, so only the last sample per destination counts.
    const LensCentre c{158, 97};
    int last[LENS_SPAN][LENS_SPAN];  // r / 4 of the last sample there, -1: none
    for (auto& row : last)
        for (int& k : row) k = -1;
    for (int r = 0; r <= LENS_RADIUS; ++r)
        for (int a = 0; a < LENS_ANGLES; ++a) {
            const LensPoint p = lens_sample(tables, c, r, a);
            last[p.y - c.cy + LENS_RADIUS][p.x - c.cx + LENS_RADIUS] = r / 4;
        }
    tables.hits = 0;
    for (int dy = -LENS_RADIUS; dy <= LENS_RADIUS; ++dy)
        for (int dx = -LENS_RADIUS; dx <= LENS_RADIUS; ++dx) {
            const int k = last[dy + LENS_RADIUS][dx + LENS_RADIUS];
            if (k < 0) continue;
            const int d = dy * SCREEN_WIDTH + dx;
            tables.destination[tables.hits] = static_cast<std::int16_t>(d);
            tables.source[tables.hits] = static_cast<std::int16_t>(d + k * (SCREEN_WIDTH + 1));
            ++tables.hits;
        }
}

LensCentre lens_centre(float t) {
    LensCentre c;
    c.cx = static_cast<std::int16_t>(trunc_sine(158, 121, phase_radians(t, 25.0f)));
    c.cy = static_cast<std::int16_t>(trunc_cosine(97, 62, phase_radians(t, 20.0f)));
    return c;
}

LensPoint lens_sample(const LensTables& tables, LensCentre c, int r, int a) {
    // Extended precision keeps the tiny entries at 90, 180 and 270 degrees
    // from vanishing next to the centre coordinate.
    LensPoint p;
    p.x = static_cast<std::int16_t>(trunc_to_int(extended(c.cx) + extended(r) * extended(tables.sine[a])));
    p.y = static_cast<std::int16_t>(trunc_to_int(extended(c.cy) + extended(r) * extended(tables.cosine[a])));
    return p;
}

void draw_lens(const LensTables& tables, LensCentre c, const PixelBuffer& source, PixelBuffer& dest) {
    // The centres keep every destination and source inside the buffers.
    const int centre = c.cy * SCREEN_WIDTH + c.cx;
    const std::uint8_t* pic = source.pixels + centre;
    std::uint8_t* out = dest.pixels + centre;
    for (int i = 0; i < tables.hits; ++i) out[tables.destination[i]] = pic[tables.source[i]];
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
        draw_lens(tables, c, *picture, *backbuffer);
        copy_words(screen, backbuffer, 32000);
        // Back to the unshifted picture, so the lens leaves no trace.
        copy_words(backbuffer, picture, 32000);
        // The first two frames were composed in the dark; light up once.
        if (t == 2.0f) fade_in(FADE_BLUE);
        now = clock_ticks();
    }
}
