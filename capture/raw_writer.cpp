// Raw RGB24 frames into a file or onto standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "capture/errors.h"
#include "capture/files.h"
#include "capture/prepared.h"
#include "capture/stops.h"
#include "capture/writers.h"
#include "video/video.h"

namespace {

// Raw RGB24 frames into a file or onto standard output.
class RawWriter : public FrameWriter {
public:
    explicit RawWriter(const Options& o) : force_(o.force) {
        if (o.format->kind == OutputKind::raw_file) {
            file_.emplace(o.output);
            return;
        }
        // A larger pipe means fewer, larger transfers to the reader.
        struct stat st;
        pipe_ = fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
        if (pipe_ && fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < PIPE_BYTES) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, PIPE_BYTES);
    }

    std::unique_ptr<PreparedFrame> new_frame() override {
        return rgb_frame(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT);
    }

    void write(const PreparedFrame& frame, std::int64_t count) override {
        const int fd = file_ ? file_->fd() : STDOUT_FILENO;
        for (std::int64_t i = 0; i < count; ++i) {
            const int error =
                pipe_ ? write_to_pipe(fd, frame.data(), frame.size()) : write_all(fd, frame.data(), frame.size());
            if (error == 0) continue;
            if (!file_ && error == EPIPE) {
                // Ctrl+C reaches every process of a pipeline, and the reader
                // may be gone before our own SIGINT is here: wait for it a
                // moment, so that the stop is reported as what it is.
                const timespec moment{0, 20'000'000};
                nanosleep(&moment, nullptr);
                check_interrupted();
                throw OutputClosed{};
            }
            throw CaptureError("cannot write " + (file_ ? "'" + file_->target() + "'" : "to standard output") +
                               ": " + std::strerror(error));
        }
    }

    void finish() override {
        if (!file_) return;
        file_->close();
        check_interrupted();
        file_->commit(force_);
    }

private:
    static constexpr int PIPE_BYTES = 1 << 20;
    bool force_;
    bool pipe_ = false;
    std::optional<TempFile> file_;
};

}  // namespace

std::unique_ptr<FrameWriter> raw_writer(const Options& options) { return std::make_unique<RawWriter>(options); }
