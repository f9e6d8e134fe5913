// Which timeline frame each output frame shows, and turning a frame of
// colour indices into scaled RGB24.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/options.h"
#include "video/dac.h"
#include "video/video.h"

// Which timeline frame each output frame shows, and when the capture is
// done. Timeline frame k (from 1) is on show from show time (k - 1) / 70 s.
// Output frame j (from 0) of a capture from start at rate r is due at
// start + j / r, before the end of the range, and shows the timeline frame on
// show then. Everything is counted in whole numbers, so no frame is ever
// chosen by a rounding error.
class OutputSchedule {
public:
    // end_us < 0: no end, the capture runs to the end of the show; frames,
    // if not negative, is the most output frames taken.
    OutputSchedule(std::int64_t start_us, std::int64_t end_us, Rate rate, std::int64_t frames = -1);
    explicit OutputSchedule(const Options& o) : OutputSchedule(o.start_us, o.end_us, o.rate, o.frames) {}

    // Output frames due, within the range, while timeline frames up to last
    // are on show: frames 0 .. frames_through(last) - 1.
    std::int64_t frames_through(std::int64_t last) const;
    // Whether the range holds no output frame after the first count.
    bool done(std::int64_t count) const;
    // Output frames in the range if it has an end or a frame count, else -1
    // (the end of the show decides).
    std::int64_t frames_in_range() const;
    // Length in seconds of count output frames.
    double seconds(std::int64_t count) const;

private:
    std::int64_t start_us_;
    std::int64_t end_us_;
    Rate rate_;
    std::int64_t frames_;
};

// A single picture is the frame at --start: without an end or a frame count
// the range becomes that one frame, and a range of more frames is refused
// (UsageError), since they need a series.
void check_single_picture(Options& options);

// Nearest-neighbour scaling of 320x200 to width x height: output pixel (x, y)
// shows source pixel (source_x[x], source_y[y]), the one under its centre.
// Source row r fills the output rows first_row[r] .. first_row[r] + rows[r] - 1.
struct Scaler {
    int width;
    int height;
    std::vector<int> source_x;
    std::vector<int> source_y;
    std::vector<int> first_row;
    std::vector<int> rows;
};
Scaler make_scaler(int width, int height);

// Renders frames into one RGB24 buffer of width * height pixels, the picture
// scaled to picture_width x picture_height and centred on black. Only the
// parts whose colour indices changed since the previous frame are redone
// when the colours are the same, which is most of most frames.
class FrameRenderer {
public:
    FrameRenderer(int width, int height, int picture_width, int picture_height);
    FrameRenderer(int width, int height) : FrameRenderer(width, height, width, height) {}
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // The frame, valid until the next call.
    const std::uint8_t* render(const PixelBuffer& pixels, const DacColours&dac);

private:
    // Source row r, whole or only its changed chunks, into its output rows.
    void render_row(int r, const std::uint8_t* src, const std::uint8_t (&colours)[DAC_ENTRIES][4], bool whole);

    Scaler scaler_;  // the picture's
    std::size_t stride_;             // bytes per frame row
    std::size_t origin_;             // offset of the picture's first pixel
    std::vector<std::uint8_t> out_;  // one spare byte at the end
    PixelBuffer previous_{};
    DacColours previous_dac_{};
    bool have_previous_ = false;
};
