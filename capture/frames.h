// Which timeline frame each output frame shows, and turning a frame of
// colour indices into scaled RGB24.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/options.h"
#include "video/dac.h"
#include "video/video.h"

// Timeline frame k (from 1) is on show from show time (k - 1) / 70 s. Output
// frame j (from 0) of a capture from start_us at rate r is due at
// start + j / r and shows the timeline frame on show then.
std::int64_t timeline_frame_at(std::int64_t start_us, Rate r, std::int64_t j);

// Whether output frame j is due before end_us (end_us < 0: no end).
bool due_before(std::int64_t start_us, std::int64_t end_us, Rate r, std::int64_t j);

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

// Renders frames into one RGB24 buffer of width * height pixels. Only the
// parts whose colour indices changed since the previous frame are redone
// when the colours are the same, which is most of most frames.
class FrameRenderer {
public:
    FrameRenderer(int width, int height);
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // The frame, valid until the next call.
    const std::uint8_t* render(const PixelBuffer& pixels, const std::uint8_t (&dac)[DAC_ENTRIES][3]);

private:
    // Source row r, whole or only its changed chunks, into its output rows.
    void render_row(int r, const std::uint8_t* src, const std::uint8_t (&colours)[DAC_ENTRIES][4], bool whole);

    Scaler scaler_;
    std::vector<std::uint8_t> out_;  // one spare byte at the end
    PixelBuffer previous_{};
    std::uint8_t previous_dac_[DAC_ENTRIES][3]{};
    bool have_previous_ = false;
};
