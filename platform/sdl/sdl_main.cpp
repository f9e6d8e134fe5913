// Placeholder until the window exists: runs the show without showing it.
#include "show/show.h"
#include "video/platform.h"

void i_set_display(bool) {}
void i_show_frames(std::int64_t, std::int64_t) {}
void i_pace_to(std::int64_t) {}

int main() {
    show_main();
    return 0;
}
