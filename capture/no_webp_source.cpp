// --verify of a WebP where the build has no libwebp (Windows): said in one
// line, as this system's ffmpeg decodes no animated WebP either.
#include <algorithm>
#include <cctype>

#include "capture/frame_source.h"

std::unique_ptr<FrameSource> webp_source(const std::string& path) {
    std::string end = path.size() >= 5 ? path.substr(path.size() - 5) : std::string();
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (end == ".webp") throw Unreadable{"WebP cannot be read on this system (it needs libwebp); verify it on Linux"};
    return nullptr;
}
