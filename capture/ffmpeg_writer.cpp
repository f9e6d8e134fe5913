// Video through the encoder (capture/system.h), fed raw frames.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture/errors.h"
#include "capture/messages.h"
#include "capture/prepared.h"
#include "capture/system.h"
#include "capture/webm_display.h"
#include "capture/writers.h"

namespace {

// WebM's muxer writes the display size in whole pixels at the frame's
// height (320 * 5/6 = 266.67 becomes 267x200). The frame's width at 4:3,
// 320x240, is the same shape exactly, in the same bytes: written over it.
void display_at_four_to_three(OutputFile& file, int width) {
    std::vector<std::uint8_t> head(64 << 10);
    head.resize(file.read_at(0, head.data(), head.size()));
    DisplayFields fields;
    if (!find_display_fields(head, fields)) return;
    const std::vector<std::uint8_t> w = ebml_uint(static_cast<std::uint64_t>(width), fields.width_bytes);
    const std::vector<std::uint8_t> h = ebml_uint(static_cast<std::uint64_t>(width) * 3 / 4, fields.height_bytes);
    if (w.empty() || h.empty()) return;
    file.write_at(fields.width_at, w.data(), w.size());
    file.write_at(fields.height_at, h.data(), h.size());
}

// The ffmpeg program, fed raw frames; it writes the temporary file, which
// is renamed once ffmpeg has finished cleanly.
class FfmpegWriter : public FrameWriter {
public:
    explicit FfmpegWriter(const Options& o)
        : options_(o),
          file_(create_output_file(o.output)),
          ffmpeg_(start_encoder(ffmpeg_arguments(o, o.output), *file_)) {}

    std::unique_ptr<PreparedFrame> new_frame() override { return encoder_frame(options_); }

    // Converting to yuv420p takes about as long as x264 takes to encode the frame.
    int workers() const override { return yuv_input(options_) ? std::min(2, available_cores()) : 0; }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        written_ += count;
        for (std::int64_t i = 0; i < count; ++i) ffmpeg_->write(frame.data(), frame.size());
    }

    // The encoder may read a frame after write() returns (capture/system.h).
    bool holds_written_frame() const override { return ffmpeg_->borrows(); }
    void end_of_frames() override { end_input(); }

    void finish() override {
        end_input();
        check_interrupted();
        // FFV1 holds a packet for each frame, which the file's structure
        // shows without decoding: a file that ffmpeg left short is no video.
        if (options_.format->codec == Codec::ffv1)
            if (const std::optional<std::int64_t> held = file_->video_packets(options_.format->muxer);
                held && *held != written_) {
                const std::string said = ffmpeg_->last_line();
                throw CaptureError("'" + options_.output + "' holds " + std::to_string(std::max<std::int64_t>(*held, 0)) +
                                   " of its " + frames_text(written_) + (said.empty() ? "" : ": " + said));
            }
        if (options_.native && std::string(options_.format->muxer) == "webm") display_at_four_to_three(*file_, options_.width);
        file_->close();
        file_->commit(options_.force);
    }

private:
    void end_input() {
        if (ended_) return;
        ended_ = true;
        ffmpeg_->finish();
    }

    Options options_;
    std::int64_t written_ = 0;
    bool ended_ = false;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<VideoEncoder> ffmpeg_;  // last, so it is killed before the temporary file goes
};

}  // namespace

std::unique_ptr<PreparedFrame> encoder_frame(const Options& o) {
    if (yuv_input(o)) return yuv420_frame(o.width, o.height);
    if (input_format(o) == "bgr0") return bgr0_frame();
    const FrameSize input = input_size(o);
    if (input.width != o.width || input.height != o.height)
        return rgb_frame(input.width, input.height, input.width, input.height);
    return rgb_frame(o.width, o.height, o.picture_width, o.picture_height);
}

std::unique_ptr<FrameWriter> ffmpeg_writer(const Options& options) { return std::make_unique<FfmpegWriter>(options); }
