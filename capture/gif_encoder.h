// An animated GIF made frame by frame: each frame only what changed since
// the one before, in a colour table of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/formats.h"

// Frames are canvases of width x height colours (0xRRGGBB), each canvas
// pixel a block of scale_x x scale_y in the file. Output frame j starts at
// j / rate seconds in whole hundredths, rounded half up; a frame equal to
// the one before only lengthens its delay. Each image is the rectangle of
// the canvas that changed, its unchanged pixels transparent, in a colour
// table of the colours it draws plus the transparent index, as small a
// power of two as holds them; where the drawn colours leave no index free
// the rectangle is drawn whole. The animation loops forever.
class GifEncoder {
public:
    // pixel_aspect is the screen descriptor's aspect byte: 0 for square
    // pixels, else a pixel (pixel_aspect + 15) / 64 as wide as high.
    GifEncoder(int width, int height, int scale_x, int scale_y, Rate rate, std::uint8_t pixel_aspect = 0);

    // A canvas shown for frames output frames (at least 1). canvas holds
    // width x height pixels, row by row.
    void add(const std::uint32_t* canvas, std::int64_t frames);
    // Ends the file: the last image's delay and the trailer.
    void finish();

    // The file's bytes made since they were last taken; the caller may
    // write and clear them.
    std::vector<std::uint8_t>& bytes() { return out_; }

private:
    void encode(const std::uint32_t* canvas);
    void flush_pending();
    void control(int delay, bool transparent, int transparent_index);
    void word(int value);

    int width_, height_, scale_x_, scale_y_;
    Rate rate_;
    std::vector<std::uint32_t> previous_;
    bool started_ = false;

    // The image waiting for its delay, which the next change decides.
    std::vector<std::uint8_t> pending_;
    bool pending_transparent_ = false;
    int pending_transparent_index_ = 0;
    std::int64_t pending_start_ = 0;   // its first output frame
    std::int64_t pending_frames_ = 0;  // output frames it lasts

    std::vector<std::uint8_t> indices_;   // the rectangle's canvas pixels as indices
    std::vector<std::uint8_t> alternates_;  // what an unchanged pixel may take instead
    std::vector<std::uint8_t> enlarged_;  // both as the file's pixels
    std::vector<std::uint8_t> enlarged_alternates_;
    std::vector<std::uint8_t> out_;
};

// Hundredths of a second from the start to output frame j at rate, rounded
// half up: where frame j starts in a GIF.
std::int64_t gif_hundredths(std::int64_t j, Rate rate);
