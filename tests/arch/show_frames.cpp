// show_frames: the whole show on the headless platform, every timeline frame
// as 320x200 RGB24 on standard output, the bytes that `papermoons-capture -`
// writes. It needs nothing beyond the C++ library, so it cross-builds for any
// target that has a compiler and runs there, or under an emulator, to show
// that the target computes the same frames.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "capture/frames.h"
#include "platform/virtual/virtual.h"

namespace {

struct WriteFailed {
    int error;
};

void write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteFailed{errno};
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int main() {
    FrameRenderer renderer(SCREEN_WIDTH, SCREEN_HEIGHT);
    constexpr std::size_t frame_bytes = std::size_t{SCREEN_WIDTH} * SCREEN_HEIGHT * 3;
    virtual_set_frame_sink([&](std::int64_t, std::int64_t count, const PixelBuffer& pixels, const DacColours& dac) {
        const std::uint8_t* frame = renderer.render(pixels, dac);
        for (std::int64_t i = 0; i < count; ++i) write_all(frame, frame_bytes);
    });
    try {
        run_virtual_show();
    } catch (const WriteFailed& e) {
        std::fprintf(stderr, "show_frames: cannot write the frames: %s\n", std::strerror(e.error));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "show_frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
