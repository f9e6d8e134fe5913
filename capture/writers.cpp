#include "capture/writers.h"

#include "video/video.h"

FrameSize input_size(const Options& o) {
    const bool whole = o.picture_width == o.width && o.picture_height == o.height && o.width % SCREEN_WIDTH == 0 &&
                       o.height % SCREEN_HEIGHT == 0;
    return lossy_yuv420(o) && whole ? FrameSize{SCREEN_WIDTH, SCREEN_HEIGHT} : FrameSize{o.width, o.height};
}

std::size_t frame_bytes(FrameSize size) {
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
}

std::unique_ptr<FrameWriter> open_writer(const Options& o, std::int64_t frames) {
    switch (o.format->kind) {
    case OutputKind::raw_stdout:
    case OutputKind::raw_file:
        return raw_writer(o);
    case OutputKind::png_sequence:
        return png_writer(o, frames);
    case OutputKind::video:
        break;
    }
    return ffmpeg_writer(o);
}
