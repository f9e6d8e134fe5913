/*
 * Paints a sign, two clock texts and a progress track straight into a frame's pixels, and maps a
 * point in the picture back to a frame number. Both directions share the track's columns, so a
 * change to those moves drawing and seeking together. Nothing is kept between calls.
 */
#include "platform/desktop/timeline_bar.h"

#include <algorithm>

#include "platform/desktop/show_thread.h"
#include "video/timeline.h"

namespace {
constexpr int TEXT_Y = BAR_TOP + 4;  // the glyphs' top row
constexpr int SIGN_X = 4;
constexpr int TIME_X = 12;
constexpr int TRACK_X0 = 32;  // the track's first and last columns
constexpr int TRACK_X1 = 295;
constexpr int LENGTH_X = 301;
constexpr int TRACK_Y = BAR_TOP + 6;

constexpr std::uint32_t WHITE = 0xFFFFFFFFu;
constexpr std::uint32_t GREY = 0xFF707070u;

// Digits and the colon in 3x5 pixels, a row a byte (bit 2 the left column).
constexpr std::uint8_t GLYPHS[11][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 0, 2, 0},
};

void put(std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], int x, int y, std::uint32_t colour) {
    pixels[y * SCREEN_WIDTH + x] = colour;
}

// Each character takes four columns, three for the glyph and one blank. Only digits and the colon
// may occur: others would index outside GLYPHS.
void draw_text(std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], int x, const char* text) {
    for (; *text != '\0'; ++text, x += 4) {
        const std::uint8_t* glyph = GLYPHS[*text == ':' ? 10 : *text - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if ((glyph[row] >> (2 - col) & 1) != 0) put(pixels, x + col, TEXT_Y + row, WHITE);
    }
}
}  // namespace

void clock_text(std::int64_t frame, char (&text)[5]) {
    // Frame 1 is second 0. The upper limit keeps the minutes to one digit: 83 seconds gives 1, 23
    // / 10 = 2 and 3, so 1:23.
    const std::int64_t seconds = std::clamp<std::int64_t>((frame - 1) / TIMELINE_FRAMES_PER_SECOND, 0, 599);
    text[0] = static_cast<char>('0' + seconds / 60);
    text[1] = ':';
    text[2] = static_cast<char>('0' + seconds % 60 / 10);
    text[3] = static_cast<char>('0' + seconds % 10);
    text[4] = '\0';
}

// Darkens in place, so a second call on the same pixels would darken the picture again; callers
// pass a fresh copy of the frame.
void draw_timeline_bar(std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], std::int64_t frame, bool paused) {
    // The picture beneath shows through at a quarter of its light.
    for (int i = BAR_TOP * SCREEN_WIDTH; i < PIXEL_BUFFER_BYTES; ++i)
        pixels[i] = 0xFF000000u | (pixels[i] >> 2 & 0x3F3F3Fu);
    // Paused: two bars; playing: a triangle pointing right.
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 4; ++col) {
            // The triangle's rows are 1, 2, 3, 2 and 1 pixels wide.
            const bool lit = paused ? col != 1 && col != 2 : col <= (row < 3 ? row : 4 - row);
            if (lit) put(pixels, SIGN_X + col, TEXT_Y + row, WHITE);
        }
    char text[5];
    clock_text(frame, text);
    draw_text(pixels, TIME_X, text);
    clock_text(SHOW_FRAMES, text);
    draw_text(pixels, LENGTH_X, text);
    const int span = TRACK_X1 - TRACK_X0;
    // Frame 1 gives 0 and SHOW_FRAMES gives the full span of 263, which is column 295.
    const int played = static_cast<int>((std::clamp<std::int64_t>(frame, 1, SHOW_FRAMES) - 1) * span / (SHOW_FRAMES - 1));
    for (int x = TRACK_X0; x <= TRACK_X1; ++x) {
        const std::uint32_t colour = x <= TRACK_X0 + played ? WHITE : GREY;
        put(pixels, x, TRACK_Y, colour);
        put(pixels, x, TRACK_Y + 1, colour);
    }
    // The knob: three pixels high on either side of the track.
    for (int y = TRACK_Y - 2; y <= TRACK_Y + 3; ++y) put(pixels, TRACK_X0 + played, y, WHITE);
}

std::int64_t timeline_bar_frame_at(double x, double y) {
    if (y < BAR_TOP) return 0;
    // The last column ends at 296, hence the + 1: x = 164 gives 132 / 264 = 0.5, the middle of the
    // show.
    const double along = std::clamp((x - TRACK_X0) / (TRACK_X1 + 1 - TRACK_X0), 0.0, 1.0);
    return 1 + static_cast<std::int64_t>(along * static_cast<double>(SHOW_FRAMES - 1) + 0.5);
}
