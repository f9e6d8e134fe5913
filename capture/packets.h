// The video packets a Matroska or AVI file holds, counted from its
// structure without decoding: how a finished file is told from one that
// ffmpeg left short (a full disk met while it wrote its last bytes).
#pragma once

#include <cstdint>
#include <string>

// The packets of the video in the file open as fd, whose container is
// ffmpeg's muxer "matroska" or "avi", counting only those the file holds
// whole, wherever it breaks off; -1 if it does not start as such a file.
// The file is read with pread, its offset left alone.
std::int64_t count_video_packets(int fd, const std::string& muxer);
