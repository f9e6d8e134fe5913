#include "scenes/relief.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>

#include "text/pictures.h"
#include "video/palette.h"
#include "video/timing.h"
#include "video/video.h"

namespace {
constexpr float RELIEF_SECONDS = 28.0f;
constexpr double PHASE_STEP = 0.8;
}  // namespace

void build_spot_table(SpanEntry (&table)[SPOT_ENTRIES]) {
    for (int i = 0; i < SPOT_ENTRIES; ++i) {
        const double r = degree_radians(180 + i);
        table[i].x0 = static_cast<std::int16_t>(trunc_sine(160, 75, r));
        table[i].y = static_cast<std::int16_t>(trunc_cosine(100, 56, r));
    }
}

SpotOffsets spot_offsets(float t) {
    SpotOffsets o;
    o.ox = static_cast<std::int16_t>(trunc_sine(130, phase_radians(t, 25.0f)));
    o.oy = static_cast<std::int16_t>(trunc_cosine(80, phase_radians(t, 15.0f)));
    return o;
}

float relief_phase_step(float t) { return to_float(extended(t) + extended(PHASE_STEP)); }

void shade_spot(const SpanEntry (&table)[SPOT_ENTRIES], SpotOffsets offsets, const PixelBuffer& source,
                PixelBuffer& dest) {
    const std::uint8_t* pic = source.pixels;
    std::uint8_t* out = dest.pixels;
    // A pixel's colour depends only on its position, and all spans of a row
    // share the centre 159.5, so the widest span of each screen row is what
    // the table draws there.
    std::int16_t left[SCREEN_HEIGHT];
    std::fill(std::begin(left), std::end(left), static_cast<std::int16_t>(160));
    for (const SpanEntry& e : table) {
        const std::int16_t py = static_cast<std::int16_t>(e.y + offsets.oy);
        if (py >= 1 && py <= 198 && e.x0 < left[py]) left[py] = e.x0;
    }
    // Each span clipped to the table columns that land in 1..318. Table
    // columns lie within 0..319, so no column of 1..318 comes from a 16-bit
    // wrap of x0 + j + ox, and dx = px - ox - 160.
    const int first = 1 - offsets.ox;
    const int last = 318 - offsets.ox;
    const int centre = offsets.ox + 160;
    for (int py = 1; py <= 198; ++py) {
        if (left[py] >= 160) continue;
        const int lo = offsets.ox + std::max<int>(left[py], first);
        const int hi = offsets.ox + std::min<int>(319 - left[py], last);
        // py - oy is y modulo 65536, so this is y - 100 in 16 bits.
        const std::int16_t dy = static_cast<std::int16_t>(py - offsets.oy - 100);
        const std::uint8_t* row = pic + py * SCREEN_WIDTH;
        const std::uint8_t* above = row - SCREEN_WIDTH;
        const std::uint8_t* below = row + SCREEN_WIDTH;
        std::uint8_t* out_row = out + py * SCREEN_WIDTH;
        for (int px = lo; px <= hi; ++px) {
            const std::int16_t dx = static_cast<std::int16_t>(px - centre);
            const std::int16_t gx = static_cast<std::int16_t>(row[px + 1] - row[px - 1]);
            const std::int16_t gy = static_cast<std::int16_t>(below[px] - above[px]);
            const std::int16_t h = static_cast<std::int16_t>(127 - std::abs(dx - gx));
            const std::int16_t w = static_cast<std::int16_t>(127 - std::abs(dy - gy));
            out_row[px] = static_cast<std::uint8_t>(h + w);
        }
    }
}

void relief_scene(std::int16_t variant) {
    fade_out();
    fill_buffer(screen, 0);
    fill_buffer(picture, 0);
    fill_buffer(backbuffer, 0);
    if (variant == 2) {
        make_see_you_picture();
        palette_relief2();
    } else {
        palette_relief1();
        make_first_intro_picture();
    }
    SpanEntry spot[SPOT_ENTRIES];
    build_spot_table(spot);
    float t = 0.0f;

    const std::int32_t start = clock_ticks();
    std::int32_t now = 0;
    while (!scene_time_up(start, now, RELIEF_SECONDS)) {
        const SpotOffsets offsets = spot_offsets(t);
        t = relief_phase_step(t);
        shade_spot(spot, offsets, *picture, *backbuffer);
        copy_words(screen, backbuffer, 32000);
        fill_buffer(backbuffer, 0);
        now = clock_ticks();
    }
    fade_out();
}
