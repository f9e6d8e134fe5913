// What the encoder is given: the size and layout of its frames and its
// command line. Apart from the writers, so that every platform's capture
// tool shares them.
#include "capture/writers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "video/video.h"

namespace {

// Threads for ffmpeg's RGB to YUV conversion, which otherwise runs in one
// and holds the encoder back at large sizes.
constexpr int SCALE_THREADS = 8;

// The source column or row under the centre of output pixel i of n.
int source_index(int i, int source_n, int n) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source_n / (2 * static_cast<std::int64_t>(n)));
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The pixel format of the frames handed to ffmpeg: yuv420p made here, bgr0
// for what encodes RGB from the show's 320x200 frame (FFV1, lossless RGB
// H.264, the GIF's palettes), which takes it without a conversion, else RGB24.
std::string input_format(const Options& o) {
    if (yuv_input(o)) return "yuv420p";
    const FrameSize input = input_size(o);
    const bool small = input.width != o.width || input.height != o.height;
    return small && !lossy_yuv420(o) ? "bgr0" : "rgb24";
}

FrameSize input_size(const Options& o) {
    const bool whole = o.picture_width == o.width && o.picture_height == o.height && o.width % SCREEN_WIDTH == 0 &&
                       o.height % SCREEN_HEIGHT == 0;
    return o.kind == OutputKind::video && whole ? FrameSize{SCREEN_WIDTH, SCREEN_HEIGHT} : FrameSize{o.width, o.height};
}

bool yuv_input(const Options& o) {
    const FrameSize input = input_size(o);
    return lossy_yuv420(o) && o.format != VideoFormat::webm && input.width == SCREEN_WIDTH &&
           input.height == SCREEN_HEIGHT;
}

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out) {
    YuvScratch scratch;
    rgb_to_yuv420(rgb, src_width, src_height, out_width, out_height, out, scratch);
}

void rgb_to_yuv420(const std::uint8_t* rgb, int src_width, int src_height, int out_width, int out_height,
                   std::uint8_t* out, YuvScratch& scratch) {
    // BT.709 in studio range: Y 16..235, Cb and Cr 128 +- 112.
    constexpr double KR = 0.2126, KB = 0.0722, KG = 1 - KR - KB;
    const std::size_t pixels = static_cast<std::size_t>(src_width) * static_cast<std::size_t>(src_height);
    std::vector<std::uint8_t>& luma = scratch.luma;
    std::vector<double>&cb = scratch.cb, &cr = scratch.cr;
    luma.resize(pixels);
    cb.resize(pixels);
    cr.resize(pixels);
    // A table by colour, each entry holding the last colour that hashed there.
    constexpr std::size_t COLOUR_SLOTS = 1024;
    constexpr std::uint32_t EMPTY = 0xffffffff;
    std::vector<YuvScratch::Colour>& colours = scratch.colours;
    if (colours.size() != COLOUR_SLOTS) colours.assign(COLOUR_SLOTS, YuvScratch::Colour{EMPTY, 0, 0, 0});
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t key = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                                  static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        YuvScratch::Colour& c = colours[(key * 2654435761u) >> 22];
        if (c.key != key) {
            const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const double y = KR * r + KG * g + KB * b;
            c = {key, to_byte(16 + 219 * y / 255), 128 + 224 * (b - y) / (2 * (1 - KB)) / 255,
                 128 + 224 * (r - y) / (2 * (1 - KR)) / 255};
        }
        luma[i] = c.luma;
        cb[i] = c.cb;
        cr[i] = c.cr;
    }
    std::vector<int>& column = scratch.column;
    column.resize(static_cast<std::size_t>(out_width));
    for (int x = 0; x < out_width; ++x) column[static_cast<std::size_t>(x)] = source_index(x, src_width, out_width);
    const auto at = [&](int row, int x) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(src_width) +
               static_cast<std::size_t>(column[static_cast<std::size_t>(x)]);
    };

    const std::size_t out_row = static_cast<std::size_t>(out_width);
    for (int y = 0, previous = -1; y < out_height; ++y) {
        const int row = source_index(y, src_height, out_height);
        std::uint8_t* line = out + static_cast<std::size_t>(y) * out_row;
        if (row == previous)
            std::memcpy(line, line - out_row, out_row);  // the same source row as the line above
        else
            for (int x = 0; x < out_width; ++x) line[x] = luma[at(row, x)];
        previous = row;
    }
    const int chroma_width = out_width / 2, chroma_height = out_height / 2;
    const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(chroma_height);
    std::uint8_t* cb_plane = out + out_row * static_cast<std::size_t>(out_height);
    std::uint8_t* cr_plane = cb_plane + chroma_bytes;
    const std::size_t chroma_row = static_cast<std::size_t>(chroma_width);
    for (int cy = 0, previous_top = -1, previous_bottom = -1; cy < chroma_height; ++cy) {
        const int top = source_index(2 * cy, src_height, out_height);
        const int bottom = source_index(2 * cy + 1, src_height, out_height);
        std::uint8_t* cb_line = cb_plane + static_cast<std::size_t>(cy) * chroma_row;
        std::uint8_t* cr_line = cr_plane + static_cast<std::size_t>(cy) * chroma_row;
        if (top == previous_top && bottom == previous_bottom) {
            // The same source pixels as the row above: the same samples.
            std::memcpy(cb_line, cb_line - chroma_row, chroma_row);
            std::memcpy(cr_line, cr_line - chroma_row, chroma_row);
            continue;
        }
        previous_top = top;
        previous_bottom = bottom;
        for (int cx = 0; cx < chroma_width; ++cx) {
            const std::size_t left = static_cast<std::size_t>(2 * cx);
            if (cx > 0 && column[left] == column[left - 2] && column[left + 1] == column[left - 1]) {
                cb_line[cx] = cb_line[cx - 1];  // the same source pixels as the sample before
                cr_line[cx] = cr_line[cx - 1];
                continue;
            }
            const std::size_t a = at(top, 2 * cx), b = at(top, 2 * cx + 1), c = at(bottom, 2 * cx),
                              d = at(bottom, 2 * cx + 1);
            // Means of values within 16..240: rounding needs no clamp.
            cb_line[cx] = static_cast<std::uint8_t>((cb[a] + cb[b] + cb[c] + cb[d]) / 4 + 0.5);
            cr_line[cx] = static_cast<std::uint8_t>((cr[a] + cr[b] + cr[c] + cr[d]) / 4 + 0.5);
        }
    }
}

std::vector<std::string> ffmpeg_arguments(const Options& o, const std::string& path) {
    const FrameSize input = input_size(o);
    const bool yuv_frames = yuv_input(o);
    std::vector<std::string> a = {"ffmpeg",
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  input_format(o),
                                  "-s",
                                  yuv_frames ? std::to_string(o.width) + "x" + std::to_string(o.height)
                                             : std::to_string(input.width) + "x" + std::to_string(input.height),
                                  "-r",
                                  std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den),
                                  "-i",
                                  "pipe:0"};
    // Converted to BT.709 studio range and tagged so, which is what players
    // assume for video of this size; the conversion runs in several threads.
    // Each chroma sample is made from its 2x2 pixels, here or by ffmpeg's
    // scaler, so it sits at their centre, and is tagged so.
    const std::string threads = ":threads=" + std::to_string(SCALE_THREADS);
    const std::string enlarge = input.width == o.width && input.height == o.height ? ""
                                : "scale=" + std::to_string(o.width) + ":" + std::to_string(o.height) +
                                      ":flags=neighbor" + threads + ",";
    std::vector<std::string> yuv = {"-vf",
                                    enlarge + "scale=out_color_matrix=bt709:out_range=tv" + threads +
                                        ",format=yuv420p",
                                    "-colorspace",
                                    "bt709",
                                    "-color_primaries",
                                    "bt709",
                                    "-color_trc",
                                    "bt709",
                                    "-color_range",
                                    "tv",
                                    "-chroma_sample_location",
                                    "center"};
    if (yuv_frames) yuv.erase(yuv.begin(), yuv.begin() + 2);  // converted already: only the tags
    // RGB output from the show's own frames: enlarged by ffmpeg, each pixel a block.
    const std::vector<std::string> enlarge_rgb =
        enlarge.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-vf", enlarge.substr(0, enlarge.size() - 1)};
    std::vector<std::string> codec;
    const char* muxer = "";
    switch (o.format) {
    case VideoFormat::mp4:
    case VideoFormat::mov:
        if (o.lossless) {
            // Lossless H.264 in RGB: decodes to exactly the frames written.
            codec = enlarge_rgb;
            codec.insert(codec.end(), {"-c:v", "libx264rgb", "-preset", "veryfast", "-qp", "0", "-pix_fmt", "bgr0"});
        } else {
            // superfast keeps x264's frame threads busy at 1600x1200; at the
            // same CRF its PSNR is as high as veryfast's, the file larger.
            codec = {"-c:v", "libx264", "-preset", "superfast", "-tune", "animation",
                     "-crf", std::to_string(o.crf >= 0 ? o.crf : 18)};
            codec.insert(codec.end(), yuv.begin(), yuv.end());
        }
        codec.insert(codec.end(), {"-movflags", "+faststart"});
        muxer = o.format == VideoFormat::mp4 ? "mp4" : "mov";
        break;
    case VideoFormat::webm:
        // The realtime mode at its fastest, in rows and tiles across the
        // cores, with a CRF two steps finer than the good mode's 24 for the
        // same PSNR: about three times as fast.
        codec = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "2"};
        if (o.lossless) {
            // Lossless VP9 in planar RGB.
            codec.insert(codec.end(), enlarge_rgb.begin(), enlarge_rgb.end());
            codec.insert(codec.end(), {"-lossless", "1", "-pix_fmt", "gbrp"});
        } else {
            codec.insert(codec.end(), {"-crf", std::to_string(o.crf >= 0 ? o.crf : 20), "-b:v", "0"});
            codec.insert(codec.end(), yuv.begin(), yuv.end());
        }
        muxer = "webm";
        break;
    case VideoFormat::mkv:
    case VideoFormat::avi:
        // Lossless RGB: decoding gives back exactly the frames written.
        codec = enlarge_rgb;
        codec.insert(codec.end(), {"-c:v", "ffv1", "-level", "3", "-slices", "16", "-slicecrc", "1", "-pix_fmt", "bgr0"});
        muxer = o.format == VideoFormat::mkv ? "matroska" : "avi";
        break;
    case VideoFormat::gif:
        // A palette made for each frame: a frame has at most 256 colours, so
        // the GIF shows them exactly, without dithering. Each frame is whole:
        // the encoder's cropping and transparency between frames compare
        // colour indices of frames with different palettes.
        // From the show's own frames the palette is found on the small frame,
        // which has the same colours, and only the frame that is mapped to it
        // is enlarged.
        codec = {"-vf",
                 "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];[b]" +
                     (enlarge.empty() ? "" : enlarge.substr(0, enlarge.size() - 1) + "[e];[e]") +
                     "[p]paletteuse=new=1:dither=none",
                 "-gifflags", "-offsetting-transdiff"};
        // The muxer gives frame j the delay to frame j + 1 in whole hundredths
        // of a second, rounded, and the last frame the delay before it; the
        // last frame gets its own, so the clip lasts frames / rate.
        if (o.frames > 0) {
            auto hundredths = [&](std::int64_t j) { return (200 * j * o.rate.den + o.rate.num) / (2 * o.rate.num); };
            codec.insert(codec.end(), {"-final_delay", std::to_string(hundredths(o.frames) - hundredths(o.frames - 1))});
        }
        muxer = "gif";
        break;
    }
    a.insert(a.end(), codec.begin(), codec.end());
    // "file:" keeps ffmpeg from reading a name with a colon as a protocol.
    a.insert(a.end(), {"-f", muxer, "file:" + path});
    return a;
}
