// Text in the 8x8 font, its scatter into a picture and smoothing.
#pragma once

#include <cstdint>

#include "video/video.h"

// Draws one 8x8 character cell at (x, y) into a buffer of 320-byte rows.
// Ink pixels get colour; with background 0 the other cell pixels become 0,
// with a non-zero background they are left as they were. No clipping.
void draw_glyph(std::uint8_t code, std::int16_t x, std::int16_t y, std::uint8_t colour,
                std::int16_t background, std::uint8_t* dest);

// Draws a zero-terminated text, one cell every 8 columns from (x, y).
void draw_text(const char* text, std::int16_t x, std::int16_t y, std::uint8_t colour,
               std::int16_t background, std::uint8_t* dest);

// All 6400 bytes of textstrip become 0.
void clear_textstrip();

// Every lit textstrip pixel becomes an sx x sy block of random shades
// 205..254 in dest, strip pixel (0, 0) at (x0, y0).
void scatter_text(std::int16_t x0, std::int16_t y0, std::int16_t sx, std::int16_t sy, PixelBuffer* dest);

// One line of text into dest: the strip is cleared, the text drawn into it
// at its top-left corner in colour 255 (transparent), and the lit pixels
// scattered as sx x sy blocks with the strip's (0, 0) at (x0, y0).
void scatter_line(const char* text, std::int16_t x0, std::int16_t y0, std::int16_t sx, std::int16_t sy,
                  PixelBuffer* dest);

// In-place smoothing passes over the interior of buffer.
void smooth_buffer(PixelBuffer* buffer, std::int16_t passes);
