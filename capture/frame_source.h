// Where --verify takes a file's frames from: its size and rate, then its
// frames as RGB24. ffmpeg decodes most files (capture/verify.cpp); a file
// type it cannot decode has a source of its own in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/formats.h"

// The file cannot be read: the verdict's status 2, why in words.
struct Unreadable {
    std::string why;
};

struct Probe {
    int width = 0;
    int height = 0;
    Rate rate{70, 1};
    bool pictures = false;  // a PNG or a series: each picture one frame
    bool series = false;    // a numbered series of pictures
    std::string codec;      // ffmpeg's name of its codec
};

// The decoded frames of a file, RGB24 at its own size, in order.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    // Fills size bytes with the next frame; false after the last.
    virtual bool read(std::uint8_t* to, std::size_t size) = 0;
    // Ends the decoding (stopped early: its reader wants no more): "" when
    // every frame was decoded cleanly, else what went wrong, in words.
    virtual std::string finish(bool stopped_early) = 0;
};

// Where the frames of a file come from: its size and rate, then its frames
// as often as they are asked for.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Throws Unreadable for a file it cannot read.
    virtual Probe probe() = 0;
    // At most limit frames; for video, at the probed rate, a frame that
    // lasts several repeated.
    virtual std::unique_ptr<FrameStream> frames(const Probe& p, std::int64_t limit) = 0;
};

// The largest frame side the tool writes, and so the largest taken.
constexpr int MAX_VERIFY_SIDE = 8192;

// A WebP file's source (libwebp's animation decoder, capture/webp_source.cpp),
// nullptr for a file that is no WebP, which ffmpeg then reads. Where the
// system has no libwebp (capture/no_webp_source.cpp) a WebP is Unreadable.
std::unique_ptr<FrameSource> webp_source(const std::string& path);
