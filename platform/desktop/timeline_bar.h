// The players' timeline bar: drawn over the bottom rows of a frame of
// 320x200 window colours, with the time on show, the show's length and the
// part played; a point on it names a frame to move to.
#pragma once

#include <cstdint>

#include "video/video.h"

// The bar covers rows BAR_TOP .. 199 of the picture.
constexpr int BAR_TOP = 186;

// Draws the bar for timeline frame frame (1 .. SHOW_FRAMES) into pixels
// (ARGB8888, row-major): the rows beneath it darkened, a pause or play
// sign, the time as M:SS, the track lit up to the frame, and the length.
void draw_timeline_bar(std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], std::int64_t frame, bool paused);

// The frame that the point x, y of the picture (in its pixels, 0..320 and
// 0..200, fractions allowed) moves to: the track's start and end are the
// show's, a point left or right of it the first or last frame; 0 when the
// point is above the bar.
std::int64_t timeline_bar_frame_at(double x, double y);

// Show time of frame in whole seconds, as M:SS (at most 9:59) into text.
void clock_text(std::int64_t frame, char (&text)[5]);
