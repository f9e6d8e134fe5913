// Pixel memory model, block operations and the two display modes.
#pragma once

#include <cstdint>

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 200;
constexpr int PIXEL_BUFFER_BYTES = SCREEN_WIDTH * SCREEN_HEIGHT;  // 64000
constexpr int TEXT_STRIP_ROWS = 20;
constexpr int TEXT_STRIP_BYTES = SCREEN_WIDTH * TEXT_STRIP_ROWS;  // 6400

// 200 rows of 320 colour indices, row-major, no gaps.
struct PixelBuffer {
    std::uint8_t pixels[PIXEL_BUFFER_BYTES];
};

// 20 rows of 320 bytes: one rendered line of text.
struct TextStrip {
    std::uint8_t pixels[TEXT_STRIP_BYTES];
};

// The visible frame. Written only through fill_buffer and copy_words.
extern PixelBuffer* const screen;

// The heap buffers of one run of the show. The show's lifecycle allocates
// and releases them (allocate_buffers and release_buffers in show/show.h);
// they are null outside a run.
extern PixelBuffer* backbuffer;
extern TextStrip* textstrip;
extern PixelBuffer* picture;

// Offset of pixel (x, y), formed as (y << 8) + (y << 6) + x in 16-bit
// arithmetic, so it wraps modulo 65536 like the original address sums.
inline std::uint16_t pixel_offset(int x, int y) {
    return static_cast<std::uint16_t>((y << 8) + (y << 6) + x);
}

// Sets all 64000 bytes of dest to value (32000 word stores).
void fill_buffer(PixelBuffer* dest, std::uint8_t value);

// Copies count 16-bit words from the start of source to the start of dest.
// count is at most 32000; the two buffers never overlap.
void copy_words(PixelBuffer* dest, const PixelBuffer* source, std::uint16_t count);

// 320x200 with 256 colours: screen all 0, every DAC entry black.
void set_graphics_mode();

// Leaves the graphics display; nothing is shown afterwards.
void set_text_mode();
