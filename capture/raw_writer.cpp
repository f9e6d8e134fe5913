// Raw RGB24 frames into a file or onto standard output.
#include <memory>

#include "capture/errors.h"
#include "capture/prepared.h"
#include "capture/system.h"
#include "capture/writers.h"
#include "video/video.h"

namespace {

// Raw RGB24 frames into a file or onto standard output.
class RawWriter : public FrameWriter {
public:
    explicit RawWriter(const Options& o) : force_(o.force) {
        if (o.format->kind == OutputKind::raw_file) file_ = create_output_file(o.output);
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        return rgb_frame(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT);
    }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        for (std::int64_t i = 0; i < count; ++i) {
            if (file_)
                file_->write(frame.data(), frame.size());
            else
                write_standard_output(frame.data(), frame.size());
        }
    }

    void finish() override {
        if (!file_) return;
        file_->close();
        check_interrupted();
        file_->commit(force_);
    }

private:
    bool force_;
    std::unique_ptr<OutputFile> file_;
};

}  // namespace

std::unique_ptr<FrameWriter> raw_writer(const Options& options) { return std::make_unique<RawWriter>(options); }
