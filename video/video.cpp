/*
 * Owns the screen memory and ties visible writes to time: filling or copying to the screen moves
 * the timeline to its next refresh, while writes to other buffers take none.
 */
#include "video/video.h"

#include <cstring>

#include "video/dac.h"
#include "video/platform.h"
#include "video/timeline.h"

namespace {
PixelBuffer screen_memory;
}

PixelBuffer* const screen = &screen_memory;

// Allocated and released by the show's lifecycle (show/show.h); null outside
// a run.
PixelBuffer* backbuffer = nullptr;
TextStrip* textstrip = nullptr;
PixelBuffer* picture = nullptr;

void fill_buffer(PixelBuffer* dest, std::uint8_t value) {
    std::memset(dest->pixels, value, sizeof dest->pixels);
    if (dest == screen) timeline_next_refresh();
}

void copy_words(PixelBuffer* dest, const PixelBuffer* source, std::uint16_t count) {
    std::memcpy(dest->pixels, source->pixels, static_cast<std::size_t>(count) * 2);
    if (dest == screen) timeline_next_refresh();
}

void set_graphics_mode() {
    // Cleared directly rather than through fill_buffer, so no frame passes before the display is
    // switched on.
    std::memset(screen_memory.pixels, 0, sizeof screen_memory.pixels);
    dac_reset();
    i_set_display(true);
}

void set_text_mode() { i_set_display(false); }
