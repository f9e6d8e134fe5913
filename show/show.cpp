/*
 * Allocates and frees the three global picture buffers and plays the scenes while they are held.
 * show_main ties them to a scope: show_reset takes them inside it, and leaving it, by normal exit
 * or exception, frees them. release_buffers nulls each pointer it frees, so running it again does
 * no harm.
 */
#include "show/show.h"

#include <cstdlib>

#include "scenes/scenes.h"
#include "text/pages.h"
#include "video/dac.h"
#include "video/palette.h"
#include "video/random.h"
#include "video/timeline.h"
#include "video/video.h"

BuffersUnavailable::BuffersUnavailable()
    : std::runtime_error("not enough memory for the 134400 bytes of picture buffers") {}

void allocate_buffers() {
    release_buffers();
    backbuffer = static_cast<PixelBuffer*>(std::calloc(1, sizeof(PixelBuffer)));
    textstrip = static_cast<TextStrip*>(std::calloc(1, sizeof(TextStrip)));
    picture = static_cast<PixelBuffer*>(std::calloc(1, sizeof(PixelBuffer)));
    // One failed calloc is enough to give up; the others may have succeeded and are freed here,
    // which works because free ignores a null pointer.
    if (backbuffer == nullptr || textstrip == nullptr || picture == nullptr) {
        release_buffers();
        throw BuffersUnavailable();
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

void show_reset() {
    timeline_reset();
    random_reset();
    dac_reset();
    allocate_buffers();
}

namespace {
// Releases the buffers when the show leaves its scope, whichever way.
struct BuffersReleased {
    BuffersReleased() = default;
    BuffersReleased(const BuffersReleased&) = delete;
    BuffersReleased& operator=(const BuffersReleased&) = delete;
    ~BuffersReleased() { release_buffers(); }
};
}  // namespace

void show_main() {
    {
        // Declared before show_reset, so an exception from there or from a scene also runs the
        // destructor.
        const BuffersReleased released;
        show_reset();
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
    }
    set_text_mode();
}
