// The show driver: buffer lifetime and the fixed order of the scenes.
#pragma once

// Allocates backbuffer, textstrip and picture. A static initializer calls it
// once before main; a failed allocation ends the program with a message.
void allocate_buffers();

// Releases the three buffers in allocation order and clears the pointers.
// Safe to call when they are already released.
void release_buffers();

// The whole show: clear the back buffer, switch to graphics, black palette,
// the eight scene slots, release the buffers, leave graphics.
void show_main();
