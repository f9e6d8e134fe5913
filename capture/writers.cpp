#include "capture/writers.h"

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
    if (o.format->codec == Codec::gif) return gif_writer(o);
    if (o.format->codec == Codec::ffv1)
        if (std::unique_ptr<FrameWriter> parts = ffv1_parts_writer(o, frames)) return parts;
    return ffmpeg_writer(o);
}
