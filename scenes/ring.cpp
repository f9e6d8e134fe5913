#include "scenes/ring.h"

#include <cmath>

#include "video/palette.h"
#include "video/random.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
constexpr float RING_SECONDS = 25.0f;
}

void build_ring_tables(RingTables& tables) {
    build_degree_tables(tables.sine, tables.cosine, RING_ANGLES);
}

RingFactors ring_factors(float t) {
    RingFactors f;
    f.a_factor = static_cast<std::int16_t>(trunc_sine(70, phase_radians(t, 33.0f)));
    f.b_factor = static_cast<std::int16_t>(trunc_cosine(60, phase_radians(t, 15.0f)));
    return f;
}

namespace {
// trunc(centre + f * entry) exactly as the extended-precision sum gives it,
// for the factors of this scene (-71..70) and every table entry. f * entry is
// exact in double (7 bits times 24). Its sum with centre is exact in 64 bits
// for every entry of at least sin 1 degree (no bit below 2^-29); for the tiny
// entries near 90, 180, 270 and 360 degrees the product, at least 6e-17, is
// far above half a unit in the last place of 100 or 160 (at most 7e-18), so
// the rounded sum stays on the product's side of centre. Either way the
// result is centre + floor(f * entry).
inline std::int16_t ring_coordinate(int centre, int f, float entry) {
    const double v = f * static_cast<double>(entry);
    const int whole = static_cast<int>(v);
    return static_cast<std::int16_t>(centre + whole - (v < whole ? 1 : 0));
}
}  // namespace

RingPoints ring_points(const RingTables& tables, RingFactors f, int a) {
    RingPoints p;
    p.x1 = ring_coordinate(160, f.a_factor, tables.sine[a]);
    p.y1 = ring_coordinate(100, f.b_factor, tables.cosine[a]);
    p.x2 = ring_coordinate(160, f.b_factor - 1, tables.cosine[a]);
    p.y2 = ring_coordinate(100, f.a_factor - 1, tables.sine[a]);
    return p;
}

void draw_rings(const RingTables& tables, RingFactors f, PixelBuffer& dest) {
    std::uint8_t* pixels = dest.pixels;
    for (int a = 0; a < RING_ANGLES; ++a) {
        const RingPoints p = ring_points(tables, f, a);
        pixels[pixel_offset(p.x1, p.y1)] = static_cast<std::uint8_t>(random_scaled(random15(), 255));
        pixels[pixel_offset(p.x2, p.y2)] = static_cast<std::uint8_t>(random_scaled(random15(), 255));
    }
}

void decay_pass(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // The column scan of the reference pass, with the upper neighbour carried from
    // the pixel just finished instead of read back through memory. Every
    // offset lies within x 69..230, y 19..180.
    for (int x = 70; x <= 229; ++x) {
        std::uint8_t* q = p + 19 * SCREEN_WIDTH + x;
        unsigned up = *q;
        for (int y = 20; y <= 179; ++y) {
            q += SCREEN_WIDTH;
            const unsigned v = (q[-1] + q[1] + up + q[SCREEN_WIDTH]) / 4;
            up = v >= 2 ? v - 2 : *q;
            *q = static_cast<std::uint8_t>(up);
        }
    }
}

void ring_scene() {
    fade_out();
    fill_buffer(screen, 0);
    palette_fire();
    RingTables tables;
    build_ring_tables(tables);
    float t = 0.0f;
    fill_buffer(backbuffer, 0);

    const std::int32_t start = clock_ticks();
    std::int32_t now = 0;
    while (!scene_time_up(start, now, RING_SECONDS)) {
        const RingFactors f = ring_factors(t);
        t = t + 0.5f;
        draw_rings(tables, f, *backbuffer);
        copy_words(screen, backbuffer, 32000);
        decay_pass(*backbuffer);
        now = clock_ticks();
    }
}
