// FFV1 with one ffmpeg, in a build whose system cannot hand an encoder the
// parts folder (capture/win32/system.cpp hands down only the output).
#include "capture/writers.h"

const char* const NO_FFV1_PARTS = "this build encodes FFV1 with one ffmpeg; ignoring --encoders";

std::unique_ptr<FrameWriter> ffv1_parts_writer(const Options&, std::int64_t) { return nullptr; }
