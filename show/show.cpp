#include "show/show.h"

#include <cstdio>
#include <cstdlib>

#include "scenes/scenes.h"
#include "text/pages.h"
#include "video/palette.h"
#include "video/video.h"

PixelBuffer* backbuffer = nullptr;
TextStrip* textstrip = nullptr;
PixelBuffer* picture = nullptr;

void allocate_buffers() {
    backbuffer = static_cast<PixelBuffer*>(std::malloc(sizeof(PixelBuffer)));
    textstrip = static_cast<TextStrip*>(std::malloc(sizeof(TextStrip)));
    picture = static_cast<PixelBuffer*>(std::malloc(sizeof(PixelBuffer)));
    if (backbuffer == nullptr || textstrip == nullptr || picture == nullptr) {
        std::fputs("papermoons: not enough memory for the 134400 bytes of picture buffers\n", stderr);
        std::exit(1);
    }
}

void release_buffers() {
    std::free(backbuffer);
    backbuffer = nullptr;
    std::free(textstrip);
    textstrip = nullptr;
    std::free(picture);
    picture = nullptr;
}

namespace {
// Runs before main, so every buffer exists before the show code does.
const bool buffers_allocated = (allocate_buffers(), true);
}  // namespace

void show_main() {
    fill_buffer(backbuffer, 0);
    set_graphics_mode();
    set_black_palette();
    opening_scene();
    relief_scene(1);
    blob_scene(1);
    lens_scene();
    ring_scene();
    blob_scene(2);
    relief_scene(2);
    closing_scene();
    release_buffers();
    set_text_mode();
}
