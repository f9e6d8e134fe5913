// The ffmpeg command line for each video format.
#pragma once

#include <string>
#include <vector>

#include "capture/options.h"

// True when the encoder is handed yuv420p at the output size, made here from
// the 320x200 frame (lossy H.264 at whole multiples of 320x200): enlarging and
// converting the small frame costs a fraction of what ffmpeg's one feeding
// thread spends converting the enlarged one.
bool yuv_input(const Options& options);

// The ffmpeg command line that encodes raw frames from standard input into path.
std::vector<std::string> ffmpeg_arguments(const Options& options, const std::string& path);
