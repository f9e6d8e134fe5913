#include "scenes/blobs.h"

#include <cmath>

#include "video/palette.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
constexpr float BLOB_SECONDS = 18.0f;
}

void build_disc_table(SpanEntry (&table)[DISC_ENTRIES]) {
    for (int i = 0; i < DISC_ENTRIES; ++i) {
        const double r = degree_radians(180 + 3 * i);
        table[i].x0 = static_cast<std::int16_t>(trunc_sine(160, 9, r));
        table[i].y = static_cast<std::int16_t>(trunc_cosine(100, 9, r));
    }
}

BlobOffsets blob_offsets(float t, std::int16_t divisor) {
    BlobOffsets o;
    o.a_dx = static_cast<std::int16_t>(trunc_sine(60, phase_radians(t, divisor)));
    o.a_dy = static_cast<std::int16_t>(trunc_cosine(60, phase_radians(t, 8.0f)));
    o.b_dx = static_cast<std::int16_t>(trunc_sine(60, phase_radians(t, 10.0f)));
    o.b_dy = static_cast<std::int16_t>(trunc_cosine(60, phase_radians(t, divisor)));
    return o;
}

void draw_discs(const SpanEntry (&table)[DISC_ENTRIES], const BlobOffsets& offsets, PixelBuffer& dest) {
    std::uint8_t* p = dest.pixels;
    for (const SpanEntry& e : table) {
        const int width = 2 * (160 - e.x0);
        for (int j = 0; j < width; ++j) {
            p[pixel_offset(e.x0 + j + offsets.a_dx, e.y + offsets.a_dy)] = 255;
            p[pixel_offset(e.x0 + j + offsets.b_dx, e.y + offsets.b_dy)] = 255;
        }
    }
}

void smoke_pass(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // The column scan of the reference pass, with the upper sample carried from
    // the pixel just finished instead of read back through memory. Every
    // offset lies within x 59..231, y 29..170.
    for (int x = 60; x <= 229; ++x) {
        std::uint8_t* q = p + 29 * SCREEN_WIDTH + x;
        unsigned up = *q;
        for (int y = 30; y <= 169; ++y) {
            q += SCREEN_WIDTH;
            const unsigned v = (q[-1] + q[2] + up + q[SCREEN_WIDTH]) / 4;
            up = v != 0 ? v - 1 : *q;
            *q = static_cast<std::uint8_t>(up);
        }
    }
}

void blob_scene(std::int16_t variant) {
    fade_out();
    fill_buffer(screen, 0);
    fill_buffer(backbuffer, 0);
    std::int16_t divisor = 15;
    if (variant == 1) {
        palette_blobs1();
    } else {
        palette_fire();
        divisor = 18;
    }
    SpanEntry disc[DISC_ENTRIES];
    build_disc_table(disc);
    float t = 0.0f;

    const std::int32_t start = clock_ticks();
    std::int32_t now = 0;
    while (!scene_time_up(start, now, BLOB_SECONDS)) {
        const BlobOffsets offsets = blob_offsets(t, divisor);
        t = t + 1.0f;
        draw_discs(disc, offsets, *backbuffer);
        copy_words(screen, backbuffer, 32000);
        smoke_pass(*backbuffer);
        now = clock_ticks();
    }
}
