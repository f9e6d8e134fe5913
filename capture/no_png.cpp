// PNG output in a build without libpng: refused with one line.
#include "capture/errors.h"
#include "capture/writers.h"

const char* const NO_PNG =
    "PNG output is not part of the Windows build (it has no PNG library): use a video format, "
    "e.g. show.mkv for exact frames, or raw frames";

std::unique_ptr<FrameWriter> png_writer(const Options&, std::int64_t) { throw UsageError(NO_PNG); }
