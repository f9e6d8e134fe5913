#include "platform/desktop/geometry.h"

#include <algorithm>

PictureRect letterbox(int width, int height) {
    PictureRect r{0, 0, width, height};
    if (width * MONITOR_HEIGHT > height * MONITOR_WIDTH) {
        r.w = std::max(1, height * MONITOR_WIDTH / MONITOR_HEIGHT);
        r.x = (width - r.w) / 2;
    } else {
        r.h = std::max(1, width * MONITOR_HEIGHT / MONITOR_WIDTH);
        r.y = (height - r.h) / 2;
    }
    return r;
}

int first_window_scale(int usable_width, int usable_height) {
    const int n = std::min(usable_width * 9 / 10 / MONITOR_WIDTH, usable_height * 9 / 10 / MONITOR_HEIGHT);
    return std::max(1, n);
}
