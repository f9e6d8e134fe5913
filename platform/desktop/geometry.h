// Where the picture goes in a window: 320x200 as on a 4:3 monitor.
#pragma once

// The 320x200 picture as a 4:3 monitor showed it: each pixel 1.2 times taller than wide.
constexpr int MONITOR_WIDTH = 320;
constexpr int MONITOR_HEIGHT = 240;

struct PictureRect {
    int x, y, w, h;
};

// The largest 4:3 rectangle that fits width x height, centred (at least
// 1x1 for an output of at least 1x1).
PictureRect letterbox(int width, int height);

// The largest whole multiple of 320x240 that fits within 90% of a usable
// area of width x height, at least 1.
int first_window_scale(int usable_width, int usable_height);
