// PNG pictures of the show's frames, colour-mapped: a frame has at most 256
// colours, so its pixels are stored as indices into a PLTE of the frame's own
// colours, in the order they first appear (8-bit indices, fewer bits for 16
// colours or less). The colours are found on the show's 320x200 frame, and
// its indices, not its RGB pixels, are enlarged. Each frame is encoded on
// its own, so that frames can be encoded side by side.
#pragma once

#include <memory>

#include "capture/pipeline.h"

// A PNG of width x height, the picture scaled to picture_width x
// picture_height and centred on black. level: zlib's level 0..9, taken
// where it makes the picture data smaller than the fast encoding; -1 for
// the fast encoding alone. native: its pixels are the show's own, tagged
// (pHYs) to be shown at 4:3.
std::unique_ptr<PreparedFrame> png_frame(int width, int height, int picture_width, int picture_height, int level = -1,
                                         bool native = false);
