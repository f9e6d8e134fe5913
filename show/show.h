// The show driver: the show's lifecycle and the fixed order of the scenes.
#pragma once

#include <stdexcept>

// Thrown when the picture buffers cannot be allocated; what() is the message
// for the user, without the program's name.
struct BuffersUnavailable : std::runtime_error {
    BuffersUnavailable();
};

// Allocates backbuffer, textstrip and picture, all zero, releasing any held
// before. Throws BuffersUnavailable, holding none, when memory is short.
void allocate_buffers();

// Releases the three buffers in allocation order and clears the pointers.
// Safe to call when they are already released.
void release_buffers();

// Back to the state of a fresh start, so the show can run again in the same
// process: timeline time 0, random state 1, every DAC entry black, new
// buffers (allocate_buffers). The screen is left alone: graphics mode
// clears it.
void show_reset();

// The whole show, once, from a fresh start: show_reset, clear the back
// buffer, switch to graphics, black palette, the eight scene slots, release
// the buffers, leave graphics. Throws BuffersUnavailable before the display
// is touched. An exception from a platform function abandons the show: it
// passes through to the caller with the buffers released and nothing more of
// the show done (the display is not switched off).
void show_main();
