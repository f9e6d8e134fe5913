// One colour-mapped PNG per frame: a numbered series or a single picture.
#include <memory>

#include "capture/errors.h"
#include "capture/png_frames.h"
#include "capture/prepared.h"
#include "capture/system.h"
#include "capture/writers.h"

namespace {

// One colour-mapped PNG per frame (capture/png_frames.h), encoded on every
// core side by side and written in order. A series goes into a hidden folder
// and into place at finish, a single picture through a temporary file, both
// the system's (capture/system.h).
class PngWriter : public FrameWriter {
public:
    PngWriter(const Options& o, std::int64_t frames) : options_(o) {
        if (o.pattern.numbered)
            series_ = create_output_series(o.pattern, frames, o.force);
        else
            single_ = create_output_file(o.output);  // one picture: a file like any other
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        // One picture is made small; a series keeps its speed unless asked.
        const int level = options_.compression >= 0 ? options_.compression : series_ ? -1 : 9;
        return png_frame(options_.width, options_.height, options_.picture_width, options_.picture_height, level,
                         options_.native);
    }

    int workers() const override { return series_ ? available_cores() : 0; }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        if (series_) {
            for (std::int64_t i = 0; i < count; ++i) series_->add(frame.data(), frame.size());
            return;
        }
        single_->write(frame.data(), frame.size());
    }

    void finish() override {
        if (single_) single_->close();
        check_interrupted();
        if (series_)
            series_->commit();
        else
            single_->commit(options_.force);
    }

private:
    Options options_;
    std::unique_ptr<OutputSeries> series_;  // a numbered series
    std::unique_ptr<OutputFile> single_;  // or one picture
};

}  // namespace

std::unique_ptr<FrameWriter> png_writer(const Options& options, std::int64_t frames) {
    return std::make_unique<PngWriter>(options, frames);
}
