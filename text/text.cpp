/*
 * Turns strings into enlarged, grainy text and blurs pixel buffers. A line is first drawn at
 * normal size into textstrip, which then serves as a mask: each non-zero pixel there becomes a
 * block of random shades in the destination. The strip is shared scratch space, so every
 * scatter_line call overwrites the previous line.
 */
#include "text/text.h"

#include <cstring>

#include "text/font.h"
#include "video/random.h"

void draw_glyph(std::uint8_t code, std::int16_t x, std::int16_t y, std::uint8_t colour,
                std::int16_t background, std::uint8_t* dest) {
    // Codes above 127 have no glyph in the table; they draw a blank cell.
    const std::uint8_t* glyph = font8x8.data() + (code < 128 ? code * 8 : 0);
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t g = glyph[r];
        std::uint8_t mask = 0x80;
        for (int c = 0; c < 8; ++c) {
            std::uint8_t& pixel = dest[pixel_offset(x + c, y + r)];
            if (g & mask)
                pixel = colour;
            else if (background == 0)
                pixel = 0;
            mask = static_cast<std::uint8_t>(mask >> 1);
        }
    }
}

void draw_text(const char* text, std::int16_t x, std::int16_t y, std::uint8_t colour,
               std::int16_t background, std::uint8_t* dest) {
    for (int i = 0; text[i] != '\0'; ++i)
        draw_glyph(static_cast<std::uint8_t>(text[i]), static_cast<std::int16_t>(x + 8 * i), y, colour, background,
                   dest);
}

void clear_textstrip() { std::memset(textstrip->pixels, 0, sizeof textstrip->pixels); }

void scatter_text(std::int16_t x0, std::int16_t y0, std::int16_t sx, std::int16_t sy, PixelBuffer* dest) {
    const std::uint8_t* strip = textstrip->pixels;
    // The block offsets i and j are the outer loops, so each pass sets one pixel of every block.
    // This order, and drawing only for lit pixels, decides which random number lands where. With
    // sx 3 and x0 80, strip column 10 fills columns 110 to 112.
    for (int i = 0; i < sx; ++i)
        for (int j = 0; j < sy; ++j)
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                for (int y = 0; y < TEXT_STRIP_ROWS; ++y) {
                    if (strip[y * SCREEN_WIDTH + x] == 0) continue;
                    const auto shade = static_cast<std::uint8_t>(205 + random_scaled(random15(), 50));
                    const std::uint16_t offset = pixel_offset(x * sx + i + x0, y * sy + j + y0);
                    // A block placed past the end of the buffer still takes its
                    // draw but is not written.
                    if (offset < PIXEL_BUFFER_BYTES) dest->pixels[offset] = shade;
                }
}

void scatter_line(const char* text, std::int16_t x0, std::int16_t y0, std::int16_t sx, std::int16_t sy,
                  PixelBuffer* dest) {
    clear_textstrip();
    // Background 1 skips writing the unlit pixels, which the clear has already set to 0.
    draw_text(text, 0, 0, 255, 1, textstrip->pixels);
    scatter_text(x0, y0, sx, sy, dest);
}

// Works in place going down each column, so the left column and the pixel above are already
// smoothed while the right and lower neighbours still hold old values. Swapping the loops would
// change the picture. The outer frame is read but not written.
void smooth_buffer(PixelBuffer* buffer, std::int16_t passes) {
    std::uint8_t* p = buffer->pixels;
    for (int pass = 0; pass < passes; ++pass)
        for (int x = 1; x < SCREEN_WIDTH - 1; ++x)
            for (int y = 1; y < SCREEN_HEIGHT - 1; ++y) {
                std::uint8_t* centre = p + y * SCREEN_WIDTH + x;
                const int s = centre[-SCREEN_WIDTH - 1] + centre[-1] + centre[SCREEN_WIDTH - 1] +
                              centre[-SCREEN_WIDTH + 1] + centre[1] + centre[SCREEN_WIDTH + 1] +
                              centre[-SCREEN_WIDTH] + centre[SCREEN_WIDTH];
                // Averages the eight neighbours without the centre, then darkens by one: a sum of
                // 1600 gives 200, stored as 199. The zero check keeps -1 from wrapping to 255.
                int v = s / 8;
                if (v != 0) --v;
                *centre = static_cast<std::uint8_t>(v);
            }
}
