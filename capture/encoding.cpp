#include "capture/encoding.h"

#include <cstdio>
#include <numeric>

#include "video/video.h"

namespace {

using Arguments = std::vector<std::string>;

// Threads for ffmpeg's RGB to YUV conversion, which otherwise runs in one
// and holds the encoder back at large sizes.
constexpr int SCALE_THREADS = 8;

const std::string THREADS = ":threads=" + std::to_string(SCALE_THREADS);

// How many frames make a whole number of milliseconds at rate.
std::int64_t whole_ms_frames(Rate rate) { return rate.num / std::gcd(rate.num, rate.den * 1000); }

// FFV1 starts afresh (a keyframe, its contexts reset) every this many
// frames: at least 12, as ffmpeg does, and where it can, a whole number of
// milliseconds, so that the video can be encoded in parts (at 70 frames a
// second, 14 frames, 0.2 s).
std::int64_t ffv1_gop(Rate rate) {
    const std::int64_t whole = whole_ms_frames(rate);
    return whole <= 1000 ? whole * ((12 + whole - 1) / whole) : 12;
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

void append(Arguments& to, const Arguments& more) { to.insert(to.end(), more.begin(), more.end()); }

// The show's own frames enlarged by ffmpeg to the output size, each pixel a
// block; "" when the frames have the output size already.
std::string enlarge_filter(const Options& o, int threads = SCALE_THREADS) {
    const FrameSize input = input_size(o);
    if (input.width == o.width && input.height == o.height) return "";
    return "scale=" + std::to_string(o.width) + ":" + std::to_string(o.height) +
           ":flags=neighbor:threads=" + std::to_string(threads);
}

// RGB output: only the enlargement, if any.
Arguments enlarge_rgb(const Options& o, int threads = SCALE_THREADS) {
    const std::string enlarge = enlarge_filter(o, threads);
    return enlarge.empty() ? Arguments{} : Arguments{"-vf", enlarge};
}

// Converted to BT.709 studio range and tagged so, which is what players
// assume for video of this size; the conversion runs in several threads.
// Each chroma sample is made from its 2x2 pixels, here or by ffmpeg's
// scaler, so it sits at their centre, and is tagged so. Frames converted
// here need only the tags.
Arguments yuv420_settings(const Options& o) {
    Arguments a;
    if (!yuv_input(o)) {
        const std::string enlarge = enlarge_filter(o);
        a = {"-vf", (enlarge.empty() ? "" : enlarge + ",") + "scale=out_color_matrix=bt709:out_range=tv" + THREADS +
                        ",format=" + pixel_format(*o.format, o.lossless)};
    }
    append(a, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
               "-chroma_sample_location", "center"});
    return a;
}

// RGB as the show's colours are: sRGB (BT.709 primaries, the sRGB
// transfer), no matrix, full range, so that nothing has to guess.
Arguments rgb_tags() {
    return {"-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-colorspace", "rgb", "-color_range", "pc"};
}

std::string crf(const Options& o) { return std::to_string(o.crf >= 0 ? o.crf : o.format->crf_default); }

Arguments h264(const Options& o) {
    Arguments a;
    if (o.lossless) {
        // Lossless H.264 in RGB: decodes to exactly the frames written.
        a = enlarge_rgb(o);
        append(a, {"-c:v", "libx264rgb", "-preset", "veryfast", "-qp", "0", "-pix_fmt",
                   pixel_format(*o.format, o.lossless)});
        append(a, rgb_tags());
    } else {
        // superfast keeps x264's frame threads busy at 1600x1200; at the
        // same CRF its PSNR is as high as veryfast's, the file larger.
        a = {"-c:v", "libx264", "-preset", "superfast", "-tune", "animation", "-crf", crf(o)};
        append(a, yuv420_settings(o));
    }
    append(a, {"-movflags", "+faststart"});
    return a;
}

Arguments vp9(const Options& o) {
    // The realtime mode at its fastest, in rows and tiles across the
    // cores, with a CRF two steps finer than the good mode's 24 for the
    // same PSNR: about three times as fast.
    Arguments a = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "2"};
    if (o.lossless) {
        // Lossless VP9 in planar RGB.
        append(a, enlarge_rgb(o));
        append(a, {"-lossless", "1", "-pix_fmt", pixel_format(*o.format, o.lossless)});
        append(a, rgb_tags());
    } else {
        append(a, {"-crf", crf(o), "-b:v", "0"});
        append(a, yuv420_settings(o));
    }
    return a;
}

Arguments ffv1(const Options& o, int threads = SCALE_THREADS) {
    // Lossless RGB: decoding gives back exactly the frames written.
    Arguments a = enlarge_rgb(o, threads);
    append(a, {"-c:v", "ffv1", "-level", "3", "-g", std::to_string(ffv1_gop(o.rate)), "-slices", "16", "-slicecrc", "1",
               "-pix_fmt", pixel_format(*o.format, o.lossless)});
    append(a, rgb_tags());
    return a;
}

Arguments webp(const Options& o) {
    // Lossless from BGRA with every alpha 255: no pixel is changed, and the
    // encoder leaves pixels that repeat the frame before transparent. Frame
    // i starts at floor(i * 1000 / rate) ms, so that the durations alternate
    // where the rate needs it and the average rate is exact; a frame the
    // same as the one before lengthens it. The encoder gives the last frame
    // the others' mean, floor(1000 / rate) ms, at most 1 ms short of its own;
    // that is kept, as it is what tells --verify the rate of a file whose
    // frames all repeat (12.5 fps from 25 fps with every frame twice).
    Arguments a = enlarge_rgb(o);
    append(a, {"-c:v", "libwebp_anim", "-lossless", "1", "-pix_fmt", pixel_format(*o.format, o.lossless), "-loop", "0"});
    return a;
}

Arguments apng(const Options& o) {
    // RGB, exact; each frame's delay is the rate's own fraction, the last
    // frame's the same as the others'. Each row takes the PNG filter that
    // suits it best: a quarter smaller than none, a sixth slower.
    Arguments a = enlarge_rgb(o);
    append(a, {"-c:v", "apng", "-pred", "mixed", "-pix_fmt", pixel_format(*o.format, o.lossless), "-plays", "0"});
    return a;
}

// The show's own frame shown at 4:3: pixels five sixths as wide as high.
Arguments aspect_tag(const Options& o) { return o.native ? Arguments{"-aspect", "4:3"} : Arguments{}; }

Arguments codec_arguments(const Options& o) {
    switch (o.format->codec) {
    case Codec::h264:
        return h264(o);
    case Codec::vp9:
        return vp9(o);
    case Codec::ffv1:
        return ffv1(o);
    case Codec::webp:
        return webp(o);
    case Codec::apng:
        return apng(o);
    case Codec::raw:
    case Codec::gif:
    case Codec::png:
        break;
    }
    return {};
}

// Matroska puts a CRC-32 in each cluster by default; FFV1's slices carry
// their own (-slicecrc 1), which check the same bytes, so FFV1's files go
// without: computing them, a byte at a time, took two fifths of the join of
// the parts, which runs after every encoder has ended.
bool without_crc(const Options& o) {
    return o.format->codec == Codec::ffv1 && std::string(o.format->muxer) == "matroska";
}

}  // namespace

FrameSize input_size(const Options& o) {
    const bool whole = o.picture_width == o.width && o.picture_height == o.height && o.width % SCREEN_WIDTH == 0 &&
                       o.height % SCREEN_HEIGHT == 0;
    return o.format->kind == OutputKind::video && whole ? FrameSize{SCREEN_WIDTH, SCREEN_HEIGHT}
                                                        : FrameSize{o.width, o.height};
}

std::size_t frame_bytes(FrameSize size) {
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
}

bool yuv_input(const Options& o) {
    const FrameSize input = input_size(o);
    return lossy_yuv420(*o.format, o.lossless) && o.format->codec == Codec::h264 && input.width == SCREEN_WIDTH &&
           input.height == SCREEN_HEIGHT;
}

// yuv420p made here, bgr0 for what encodes RGB from the show's 320x200 frame
// (FFV1, lossless RGB H.264), which takes it without a conversion, else RGB24.
std::string input_format(const Options& o) {
    if (yuv_input(o)) return "yuv420p";
    const FrameSize input = input_size(o);
    const bool small = input.width != o.width || input.height != o.height;
    return small && !lossy_yuv420(*o.format, o.lossless) ? "bgr0" : "rgb24";
}

// Raw frames from standard input.
Arguments input_arguments(const Options& o) {
    const FrameSize input = input_size(o);
    return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
            "-pix_fmt", input_format(o),
            "-s", yuv_input(o) ? size_text(o.width, o.height) : size_text(input.width, input.height),
            "-r", std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den), "-i", "pipe:0"};
}

std::vector<std::string> ffmpeg_arguments(const Options& o, const std::string& path) {
    Arguments a = input_arguments(o);
    append(a, codec_arguments(o));
    append(a, aspect_tag(o));
    append(a, {"-f", o.format->muxer});
    if (without_crc(o)) append(a, {"-write_crc32", "0"});
    // "file:" keeps ffmpeg from reading a name with a colon as a protocol.
    append(a, {"file:" + path});
    return a;
}

std::int64_t ffv1_part_frames(Rate rate) {
    const std::int64_t gop = ffv1_gop(rate);
    if (gop % whole_ms_frames(rate) != 0) return 0;
    // Whole keyframe intervals of at least a fifth of a second, to keep the
    // parts few at high rates.
    const std::int64_t fifth = (rate.num + 5 * rate.den - 1) / (5 * rate.den);
    return (fifth + gop - 1) / gop * gop;
}

std::string part_duration(Rate rate, std::int64_t frames) {
    const std::int64_t ms = frames * rate.den * 1000 / rate.num;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

std::vector<std::string> ffv1_part_arguments(const Options& o, int threads, const std::vector<std::int64_t>& splits,
                                             const std::string& pattern) {
    Arguments a = input_arguments(o);
    append(a, ffv1(o, threads));
    append(a, aspect_tag(o));
    std::string at;
    for (std::int64_t split : splits) {
        if (!at.empty()) at.push_back(',');
        at.append(std::to_string(split));
    }
    append(a, {"-threads", std::to_string(threads), "-f", "segment", "-reset_timestamps", "1", "-segment_format",
               o.format->muxer});
    if (without_crc(o)) append(a, {"-segment_format_options", "write_crc32=0"});
    append(a, {"-segment_frames", at, pattern});
    return a;
}

std::vector<std::string> join_arguments(const Options& o, const std::string& path) {
    // The list comes through a pipe and names files: both protocols are
    // needed, and each name is a "file:" address, as a name is otherwise
    // taken to be beside the list, which is "pipe:".
    Arguments a = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file,pipe",
                   "-f", "concat", "-safe", "0", "-i", "pipe:0", "-c", "copy"};
    append(a, aspect_tag(o));
    append(a, {"-f", o.format->muxer});
    if (without_crc(o)) append(a, {"-write_crc32", "0"});
    append(a, {"file:" + path});
    return a;
}
