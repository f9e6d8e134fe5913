// The animated pictures as their readers decode them: every WebP frame (by
// libwebp's own animation decoder) and every APNG frame (by ffmpeg) is the
// show's frame of its instant, and the durations, delays and loop counts in
// the files' own bytes are what the rate gives.
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/capture_support.h"

namespace {

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// An animated WebP's chunks as written: the loop count of ANIM and the
// duration of each ANMF frame in milliseconds.
struct WebpChunks {
    bool animated = false;  // VP8X with its animation flag, and an ANIM chunk
    int loops = -1;
    std::vector<int> durations;
};

std::optional<WebpChunks> webp_chunks(const std::vector<std::uint8_t>& d) {
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WEBP", 4) != 0 ||
        le(d.data() + 4, 4) + 8 != d.size())
        return std::nullopt;
    WebpChunks c;
    bool vp8x_animation = false;
    for (std::size_t at = 12; at < d.size();) {
        if (at + 8 > d.size()) return std::nullopt;
        const std::size_t size = le(d.data() + at + 4, 4);
        const std::uint8_t* body = d.data() + at + 8;
        if (at + 8 + size > d.size()) return std::nullopt;
        if (std::memcmp(d.data() + at, "VP8X", 4) == 0 && size >= 10) vp8x_animation = (body[0] & 0x02) != 0;
        if (std::memcmp(d.data() + at, "ANIM", 4) == 0 && size >= 6) c.loops = static_cast<int>(le(body + 4, 2));
        if (std::memcmp(d.data() + at, "ANMF", 4) == 0 && size >= 16)
            c.durations.push_back(static_cast<int>(le(body + 12, 3)));
        at += 8 + size + (size & 1);
    }
    c.animated = vp8x_animation && c.loops >= 0;
    return c;
}

struct Picture {
    std::vector<std::uint8_t> rgba;
    int end_ms;  // when the next frame starts
};
struct DecodedWebp {
    int width = 0, height = 0, loops = -1;
    std::vector<Picture> frames;
};

// Every frame as libwebp's animation decoder composes it.
std::optional<DecodedWebp> decode_webp(const std::vector<std::uint8_t>& bytes) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    const WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return std::nullopt;
    DecodedWebp out;
    WebPAnimInfo info;
    bool ok = WebPAnimDecoderGetInfo(decoder, &info) != 0;
    if (ok) {
        out.width = static_cast<int>(info.canvas_width);
        out.height = static_cast<int>(info.canvas_height);
        out.loops = static_cast<int>(info.loop_count);
        const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4;
        while (ok && WebPAnimDecoderHasMoreFrames(decoder)) {
            std::uint8_t* pixels = nullptr;
            int timestamp = 0;
            ok = WebPAnimDecoderGetNext(decoder, &pixels, &timestamp) != 0;
            if (ok) out.frames.push_back({std::vector<std::uint8_t>(pixels, pixels + size), timestamp});
        }
    }
    WebPAnimDecoderDelete(decoder);
    if (!ok) return std::nullopt;
    return out;
}

// Pixels of a width x height picture (channels 3 or 4, the fourth opaque)
// that are not the 320x200 frame's pixel under them.
std::size_t mismatches(const std::uint8_t* picture, int channels, int width, int height,
                       const std::vector<std::uint8_t>& source) {
    const int block_w = width / 320, block_h = height / 200;
    std::size_t wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = picture + (static_cast<std::size_t>(y) * width + x) * channels;
            const std::uint8_t* s = source.data() + (static_cast<std::size_t>(y / block_h) * 320 + x / block_w) * 3;
            wrong += p[0] != s[0] || p[1] != s[1] || p[2] != s[2] || (channels == 4 && p[3] != 255);
        }
    return wrong;
}

// Frame j of a clip at num/den frames per second from show second `start`
// shows timeline frame floor(70 * (start + j * den / num)), which is raw
// frame floor(70 * j * den / num) of a raw capture from the same second.
std::size_t raw_index(std::int64_t j, std::int64_t num, std::int64_t den) {
    return static_cast<std::size_t>(70 * j * den / num);
}

struct Clip {
    std::vector<std::string> args;  // size and rate
    int width, height;
    std::int64_t num, den;
    int start;        // show second
    double seconds;   // of show
    std::size_t frames;
};

// The show's frames under a clip's (as many raw frames as its last frame
// needs) into raw, and the clip captured into file.
void capture_clip(const Clip& c, const fs::path& file, Outcome& raw) {
    const std::size_t raw_frames = raw_index(static_cast<std::int64_t>(c.frames) - 1, c.num, c.den) + 1;
    raw = capture({"-q", "-ss", std::to_string(c.start), "--frames", std::to_string(raw_frames), "-"}, ".", raw_frames);
    ASSERT_EQ(raw.kept.size(), raw_frames) << raw.err;
    std::vector<std::string> args = c.args;
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds);
    args.insert(args.end(), {"-q", "-ss", std::to_string(c.start), "-t", seconds, file.filename().string()});
    const Outcome o = capture(args, file.parent_path().string());
    ASSERT_EQ(o.code, 0) << o.err;
}

TEST(CaptureWebp, EveryFrameIsTheShowsFrameFromItsMillisecond) {
    // The fire from 30 s, where every frame differs, and the first second,
    // where the frames of a page repeat and the file holds each once, lasting
    // as long as all of them.
    const Clip clips[] = {
        {{"--no-aspect", "--scale", "1", "-r", "70"}, 320, 200, 70, 1, 30, 0.5, 35},
        {{}, 960, 800, 25, 1, 30, 0.4, 10},
        {{"-s", "640x400", "-r", "30000/1001"}, 640, 400, 30000, 1001, 30, 0.3, 9},
        {{"--no-aspect", "--scale", "1", "-r", "70"}, 320, 200, 70, 1, 0, 1, 70},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.num) + "/" +
                     std::to_string(c.den) + " from " + std::to_string(c.start) + " s");
        Outcome raw;
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(capture_clip(c, dir.path / "clip.webp", raw));
        const std::vector<std::uint8_t> bytes = file_bytes(dir.path / "clip.webp");

        // Frame j starts at floor(j * 1000 / rate) ms; a frame the same as the
        // one before makes no boundary of its own.
        auto start_ms = [&](std::int64_t j) { return static_cast<int>(j * 1000 * c.den / c.num); };
        const std::optional<WebpChunks> chunks = webp_chunks(bytes);
        ASSERT_TRUE(chunks);
        EXPECT_TRUE(chunks->animated);
        EXPECT_EQ(chunks->loops, 0);  // forever
        const std::optional<DecodedWebp> decoded = decode_webp(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_EQ(decoded->loops, 0);
        ASSERT_EQ(decoded->frames.size(), chunks->durations.size());
        ASSERT_FALSE(decoded->frames.empty());

        std::size_t shown = 0;  // the file's frame on show at instant j
        int begins = 0;         // when it started
        for (std::size_t j = 0; j < c.frames; ++j) {
            const int at = start_ms(static_cast<std::int64_t>(j));
            while (shown + 1 < decoded->frames.size() && decoded->frames[shown].end_ms <= at)
                begins = decoded->frames[shown++].end_ms;
            if (j > 0 && at == begins) {
                const auto i = static_cast<std::int64_t>(j);
                EXPECT_NE(raw.kept[raw_index(i, c.num, c.den)], raw.kept[raw_index(i - 1, c.num, c.den)]);
            }
            EXPECT_LE(begins, at);
            EXPECT_GT(decoded->frames[shown].end_ms, at) << "frame " << j;
            EXPECT_EQ(mismatches(decoded->frames[shown].rgba.data(), 4, c.width, c.height,
                                 raw.kept[raw_index(static_cast<std::int64_t>(j), c.num, c.den)]),
                      0u)
                << "frame " << j;
        }
        EXPECT_EQ(shown + 1, decoded->frames.size());
        // Every boundary in the file is the start of a clip frame whose
        // picture differs from the one before, and the durations in the
        // bytes are the decoder's.
        int end = 0;
        for (std::size_t k = 0; k < decoded->frames.size(); ++k) {
            end += chunks->durations[k];
            EXPECT_EQ(decoded->frames[k].end_ms, end) << "file frame " << k;
        }
        // The last frame lasts the others' mean in whole milliseconds (the
        // encoder's rule), which is floor(1000 / rate): within 1 ms of its own.
        const int last_start = start_ms(static_cast<std::int64_t>(c.frames) - 1);
        EXPECT_EQ(end - last_start, static_cast<int>(1000 * c.den / c.num));
        EXPECT_LE(start_ms(static_cast<std::int64_t>(c.frames)) - end, 1);
    }
}

// Worked out by hand: at 70 per second frames start at 0, 14, 28, 42, 57,
// 71, 85, 100, ... ms; at 25, every 40 ms.
TEST(CaptureWebp, DurationsAlternateSoThatTheRateIsExact) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> durations;
    } cases[] = {
        {{"-r", "70", "--frames", "15"}, {14, 14, 14, 15, 14, 14, 15, 14, 14, 14, 15, 14, 14, 15, 14}},
        {{"--frames", "6"}, {40, 40, 40, 40, 40, 40}},
        // 0, 33, 66, 100, 133 ms; the last lasts floor(1000 / 30) = 33.
        {{"-r", "30", "--frames", "5"}, {33, 33, 34, 33, 33}},
        // Every 11.1 ms: 0, 11, 22, 33, 44, 55, 66, 77, 88, 100, showing
        // timeline frames 2100 + floor(7j / 9): 0, 0, 1, 2, 3, 3, 4, 5, 6, 7;
        // a repeated frame lengthens the one before. The last lasts 11.
        {{"-r", "90", "--frames", "10"}, {22, 11, 11, 22, 11, 11, 12, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-ss", "30", "--no-aspect", "--scale", "1", "clip.webp"});
        const Outcome o = capture(args, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
        const std::optional<WebpChunks> chunks = webp_chunks(file_bytes(dir.path / "clip.webp"));
        ASSERT_TRUE(chunks);
        EXPECT_EQ(chunks->loops, 0);
        EXPECT_EQ(chunks->durations, c.durations);
    }
}

// An APNG's acTL (frames, plays) and the delay of each fcTL.
struct ApngChunks {
    std::uint32_t frames = 0, plays = 0xffffffff;
    std::vector<std::pair<int, int>> delays;  // numerator, denominator
};

std::optional<ApngChunks> apng_chunks(const std::vector<std::uint8_t>& d) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (d.size() < 8 || std::memcmp(d.data(), signature, 8) != 0) return std::nullopt;
    ApngChunks c;
    for (std::size_t at = 8; at < d.size();) {
        if (at + 12 > d.size()) return std::nullopt;
        const std::size_t size = be32(d.data() + at);
        const std::uint8_t* body = d.data() + at + 8;
        if (at + 12 + size > d.size()) return std::nullopt;
        if (std::memcmp(d.data() + at + 4, "acTL", 4) == 0 && size == 8) {
            c.frames = be32(body);
            c.plays = be32(body + 4);
        }
        if (std::memcmp(d.data() + at + 4, "fcTL", 4) == 0 && size == 26)
            c.delays.emplace_back(body[20] << 8 | body[21], body[22] << 8 | body[23]);
        at += 12 + size;
    }
    return c;
}

TEST(CaptureApng, EveryFrameIsTheShowsFrameWithTheRatesDelay) {
    const Clip clips[] = {
        {{}, 960, 800, 25, 1, 30, 0.4, 10},
        {{"--no-aspect", "--scale", "1", "-r", "30000/1001"}, 320, 200, 30000, 1001, 30, 0.3, 9},
        {{"--no-aspect", "-r", "70"}, 640, 400, 70, 1, 0, 0.2, 14},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.num) + "/" +
                     std::to_string(c.den));
        Outcome raw;
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(capture_clip(c, dir.path / "clip.apng", raw));

        const std::optional<ApngChunks> chunks = apng_chunks(file_bytes(dir.path / "clip.apng"));
        ASSERT_TRUE(chunks);
        EXPECT_EQ(chunks->frames, c.frames);
        EXPECT_EQ(chunks->plays, 0u);  // forever
        // Each delay, the last one's too, is one frame: den / num seconds.
        const std::pair<int, int> delay{static_cast<int>(c.den), static_cast<int>(c.num)};
        const std::vector<std::pair<int, int>> delays(c.frames, delay);
        EXPECT_EQ(chunks->delays, delays);

        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", (dir.path / "clip.apng").string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
                       (dir.path / "decoded.rgb").string()};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        const std::vector<std::uint8_t> decoded = file_bytes(dir.path / "decoded.rgb");
        const std::size_t frame = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;
        ASSERT_EQ(decoded.size(), c.frames * frame);
        for (std::size_t j = 0; j < c.frames; ++j)
            EXPECT_EQ(mismatches(decoded.data() + j * frame, 3, c.width, c.height,
                                 raw.kept[raw_index(static_cast<std::int64_t>(j), c.num, c.den)]),
                      0u)
                << "frame " << j;
    }
}

// One frame is a still picture in both: no animation, the show's frame.
TEST(CaptureAnimated, OneFrameIsAStillPicture) {
    const Outcome raw = capture({"-q", "-ss", "30", "--frames", "1", "-"}, ".", 1);
    ASSERT_EQ(raw.kept.size(), 1u) << raw.err;
    TempDir dir;
    for (const char* name : {"still.webp", "still.apng"}) {
        const Outcome o = capture({"-q", "-ss", "30", "--frames", "1", "--no-aspect", name}, dir.path.string());
        ASSERT_EQ(o.code, 0) << o.err;
    }
    const std::vector<std::uint8_t> webp = file_bytes(dir.path / "still.webp");
    const std::optional<WebpChunks> chunks = webp_chunks(webp);
    ASSERT_TRUE(chunks);
    EXPECT_FALSE(chunks->animated);
    EXPECT_TRUE(chunks->durations.empty());
    const std::optional<DecodedWebp> decoded = decode_webp(webp);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 1u);
    EXPECT_EQ(mismatches(decoded->frames[0].rgba.data(), 4, 640, 400, raw.kept[0]), 0u);

    const std::optional<ApngChunks> apng = apng_chunks(file_bytes(dir.path / "still.apng"));
    ASSERT_TRUE(apng);
    EXPECT_EQ(apng->frames, 0u);  // no acTL: a plain PNG
    EXPECT_TRUE(apng->delays.empty());
    const std::optional<Image> image = read_png(dir.path / "still.apng");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 640);
    ASSERT_EQ(image->height, 400);
    EXPECT_EQ(mismatches(image->rgb.data(), 3, 640, 400, raw.kept[0]), 0u);
}

// --verify reads a WebP made by ffmpeg alone from the show's frames as
// exact, and names the frame where one pixel was changed.
TEST(CaptureWebp, VerifyFindsTheOneChangedPixel) {
    TempDir dir;
    ASSERT_EQ(capture({"-q", "-ss", "10", "--frames", "20", "show.rgb"}, dir.path.string()).code, 0);
    std::vector<std::uint8_t> frames = file_bytes(dir.path / "show.rgb");
    ASSERT_EQ(frames.size(), 20 * FRAME_BYTES);
    auto encode = [&](const char* name) {
        Launch l;
        l.program = "ffmpeg";
        l.args = {"-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x200", "-r", "70",
                  "-i", "show.rgb", "-c:v", "libwebp_anim", "-lossless", "1", name};
        l.dir = dir.path.string();
        return run(l).code;
    };
    auto verify = [&](const char* name) {
        Launch l;
        l.args = {"--verify", name};
        l.dir = dir.path.string();
        l.kill_after = 300;
        return run(l);
    };
    ASSERT_EQ(encode("same.webp"), 0);
    const Outcome exact = verify("same.webp");
    EXPECT_EQ(exact.code, 0) << exact.err;
    EXPECT_EQ(exact.out_text, "same.webp: exact: show 0:10.000 to 0:10.286, 70 fps, 320x200, 20 frames\n");

    // One component of one pixel of the ninth frame 40 away from the show's.
    std::uint8_t& byte = frames[8 * FRAME_BYTES + 1000 * 3 + 1];
    byte = static_cast<std::uint8_t>(byte >= 128 ? byte - 40 : byte + 40);
    std::ofstream(dir.path / "show.rgb", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
    ASSERT_EQ(encode("changed.webp"), 0);
    const Outcome v = verify("changed.webp");
    EXPECT_EQ(v.code, 1) << v.err;
    EXPECT_EQ(v.out_text, "changed.webp: differs: show from 0:10.000, 70 fps, 320x200; first at frame 9 (show time "
                          "0:10.114): 1 of 64000 pixels differ, by up to 40, PSNR 68.9 dB\n");
}

}  // namespace
