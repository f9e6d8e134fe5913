// Text pages: composing enlarged lines into the back buffer and presenting
// them with a fade in, a hold and a fade out.
#pragma once

#include <cstdint>
#include <span>

struct PageLine {
    const char* text;  // upper case, zero-terminated
    std::int16_t x;    // left column of the enlarged line in backbuffer
    std::int16_t y;    // top row of the enlarged line in backbuffer
};

using Page = std::span<const PageLine>;

extern const Page opening_pages[3];
extern const Page closing_pages[2];

// Lays every line of page into backbuffer, 3x3 enlarged, in line order.
void compose_page(Page page);

// Smooths, copies to the (still black) screen, clears backbuffer, fades in,
// holds 1500 ms and fades out.
void show_page();

void closing_scene();
