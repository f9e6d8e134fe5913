#include "tests/reference/scene_kernels.h"

#include <cstdint>
#include <cstdlib>

#include "video/timing.h"

void fire_propagate_reference(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // Column by column, bottom to top: the two lower-left samples already
    // hold this frame's values, so heat climbs far and leans right.
    for (int x = 1; x <= 318; ++x) {
        for (int y = 198; y >= 76; --y) {
            const int s = p[pixel_offset(x - 1, y + 1)] + p[pixel_offset(x, y + 1)] + p[pixel_offset(x + 1, y + 1)];
            int v = s / 3;
            if (v >= 1 && v <= 154) --v;
            p[pixel_offset(x, y)] = static_cast<std::uint8_t>(v);
        }
    }
}

void smoke_pass_reference(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // Column by column, top to bottom: left and upper samples are already
    // this pass's values. The right sample is two columns away.
    for (int x = 60; x <= 229; ++x) {
        for (int y = 30; y <= 169; ++y) {
            const std::uint16_t s = static_cast<std::uint16_t>(p[pixel_offset(x - 1, y)] + p[pixel_offset(x + 2, y)] +
                                                               p[pixel_offset(x, y - 1)] + p[pixel_offset(x, y + 1)]);
            const std::uint16_t v = s / 4;
            if (v != 0) p[pixel_offset(x, y)] = static_cast<std::uint8_t>(v - 1);
        }
    }
}

void shade_spot_reference(const SpanEntry (&table)[SPOT_ENTRIES], SpotOffsets offsets, const PixelBuffer& source,
                          PixelBuffer& dest) {
    const std::uint8_t* pic = source.pixels;
    std::uint8_t* out = dest.pixels;
    for (const SpanEntry& e : table) {
        const int width = 2 * (160 - e.x0);
        const std::int16_t py = static_cast<std::int16_t>(e.y + offsets.oy);
        const std::int16_t dy = static_cast<std::int16_t>(e.y - 100);
        for (int j = 0; j < width; ++j) {
            const std::int16_t px = static_cast<std::int16_t>(e.x0 + j + offsets.ox);
            // Skip before reading, so the slope samples stay inside picture.
            if (px < 1 || px > 318 || py < 1 || py > 198) continue;
            const std::int16_t dx = static_cast<std::int16_t>(e.x0 + j - 160);
            // Slopes: right minus left, below minus above.
            const std::int16_t gx =
                static_cast<std::int16_t>(pic[pixel_offset(px + 1, py)] - pic[pixel_offset(px - 1, py)]);
            const std::int16_t gy =
                static_cast<std::int16_t>(pic[pixel_offset(px, py + 1)] - pic[pixel_offset(px, py - 1)]);
            const std::int16_t h = static_cast<std::int16_t>(127 - std::abs(dx - gx));
            const std::int16_t w = static_cast<std::int16_t>(127 - std::abs(dy - gy));
            out[pixel_offset(px, py)] = static_cast<std::uint8_t>(h + w);
        }
    }
}

void draw_lens_reference(const LensTables& tables, LensCentre c, const PixelBuffer& source, PixelBuffer& dest) {
    const std::uint8_t* pic = source.pixels;
    std::uint8_t* out = dest.pixels;
    for (int r = 0; r <= LENS_RADIUS; ++r) {
        const int k = r / 4;
        for (int a = 0; a < LENS_ANGLES; ++a) {
            const LensPoint p = lens_sample(tables, c, r, a);
            out[pixel_offset(p.x, p.y)] = pic[pixel_offset(p.x + k, p.y + k)];
        }
    }
}

RingPoints ring_points_reference(const RingTables& tables, RingFactors f, int a) {
    // The products with the float entries stay in extended precision, so a
    // tiny entry times a factor can still pull a coordinate just below 160 or 100.
    const long double s = tables.sine[a];
    const long double c = tables.cosine[a];
    RingPoints p;
    p.x1 = static_cast<std::int16_t>(static_cast<std::int32_t>(160.0L + f.a_factor * s));
    p.y1 = static_cast<std::int16_t>(static_cast<std::int32_t>(100.0L + f.b_factor * c));
    p.x2 = static_cast<std::int16_t>(static_cast<std::int32_t>(160.0L + (f.b_factor - 1) * c));
    p.y2 = static_cast<std::int16_t>(static_cast<std::int32_t>(100.0L + (f.a_factor - 1) * s));
    return p;
}

void decay_pass_reference(PixelBuffer& buffer) {
    std::uint8_t* p = buffer.pixels;
    // Column by column, top to bottom: left and upper neighbours are already
    // this pass's values.
    for (int x = 70; x <= 229; ++x) {
        for (int y = 20; y <= 179; ++y) {
            const int s = p[pixel_offset(x - 1, y)] + p[pixel_offset(x + 1, y)] + p[pixel_offset(x, y - 1)] +
                          p[pixel_offset(x, y + 1)];
            const int v = s / 4;
            if (v >= 2) p[pixel_offset(x, y)] = static_cast<std::uint8_t>(v - 2);
        }
    }
}
