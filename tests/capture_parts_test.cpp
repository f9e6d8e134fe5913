// FFV1 encoded in parts side by side and joined: the same packets, keyframes
// and timestamps as one encoder's, and every frame the show's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/encoding.h"
#include "tests/capture_support.h"

namespace {

// Each packet of the first video stream as "pts,flags", one a line.
std::vector<std::string> packets(const fs::path& file) {
    Launch l;
    l.program = "ffprobe";
    l.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,flags", "-of", "csv=p=0",
              file.string()};
    const Outcome o = run(l);
    EXPECT_EQ(o.code, 0) << o.err;
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < o.out_text.size();) {
        const std::size_t end = o.out_text.find('\n', from);
        lines.push_back(o.out_text.substr(from, end - from));
        from = end == std::string::npos ? o.out_text.size() : end + 1;
    }
    return lines;
}

// The checksum of each packet's bytes, as ffmpeg copies them.
std::string packet_sums(const fs::path& file) {
    Launch l;
    l.program = "ffmpeg";
    l.args = {"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"};
    const Outcome o = run(l);
    EXPECT_EQ(o.code, 0) << o.err;
    // The header names the input; the lines after it are the packets.
    return o.out_text.substr(o.out_text.find("\n0,"));
}

TEST(CaptureFfv1Parts, OneEncodersPacketsAndTimestampsAndTheShowsFrames) {
    // 1 s of the fire from 30 s: output frame j is timeline frame 2101 + j.
    const std::vector<std::uint64_t> timeline = timeline_hashes(2170);
    struct Case {
        std::string output;
        std::vector<std::string> args;
        int frames;
        int keyframe_every;
        // The timestamp of packet j, in the container's time base.
        std::int64_t (*pts)(std::int64_t j);
        bool whole;  // a whole multiple of 320x200: decoded, every pixel checked
    } cases[] = {
        // Milliseconds: 1000 / 70 each, rounded to the nearest.
        {"clip.mkv", {"--no-aspect", "--scale", "2", "-t", "1"}, 70, 14, [](std::int64_t j) { return (2000 * j + 70) / 140; },
         true},
        // Frames: 1/70 s each.
        {"clip.avi", {"--no-aspect", "--scale", "2", "-t", "1"}, 70, 14, [](std::int64_t j) { return j; }, true},
        // 29.97 frames a second in milliseconds, 1001 / 30 each; not a whole
        // multiple, so the tool sends the frames at their own size.
        {"clip.mkv", {"-r", "29.97", "-s", "480x300", "-t", "3"}, 90, 30,
         [](std::int64_t j) { return (2 * 1001 * j + 30) / 60; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.args[1]);
        TempDir parts, one;
        for (const auto& [dir, encoders] : {std::pair<const TempDir&, const char*>{parts, "3"}, {one, "1"}}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-q", "--encoders", encoders, "-ss", "30", c.output});
            const Outcome o = capture(args, dir.path.string());
            ASSERT_EQ(o.code, 0) << o.err;
            // Nothing else is left beside the output: no part, no folder.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{c.output});
        }
        const fs::path joined = parts.path / c.output;

        const std::vector<std::string> got = packets(joined);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t j = 0; j < got.size(); ++j) {
            const bool key = j % static_cast<std::size_t>(c.keyframe_every) == 0;
            EXPECT_EQ(got[j], std::to_string(c.pts(static_cast<std::int64_t>(j))) + (key ? ",K_" : ",__"))
                << "packet " << j;
        }
        EXPECT_EQ(packet_sums(joined), packet_sums(one.path / c.output));

        if (!c.whole) continue;
        // Each 2x2 block is one pixel of the show's frame.
        Launch decode;
        decode.program = "ffmpeg";
        decode.args = {"-v", "error", "-i", joined.string(), "-vf", "scale=320:200:flags=neighbor",
                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        const Outcome d = run(decode);
        ASSERT_EQ(d.code, 0) << d.err;
        ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t j = 0; j < d.frames.size(); ++j) EXPECT_EQ(d.frames[j], timeline[2100 + j]) << "frame " << j;
    }
}

TEST(CaptureFfv1Parts, PartLengthsAreWholeKeyframeIntervalsOfWholeMilliseconds) {
    struct Case {
        Rate rate;
        std::int64_t frames;  // 0: no parts at this rate
        const char* seconds;  // how long such a part lasts
    } cases[] = {
        {{70, 1}, 14, "0.200"},        // a keyframe every 14 frames
        {{30000, 1001}, 30, "1.001"},
        {{60, 1}, 12, "0.200"},
        {{25, 2}, 12, "0.960"},
        {{1000, 1}, 204, "0.204"},     // 17 intervals of 12 frames: at least a fifth of a second
        {{29971, 1000}, 0, nullptr},   // no whole millisecond below 29971 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
        EXPECT_EQ(ffv1_part_frames(c.rate), c.frames);
        if (c.seconds != nullptr) {
            EXPECT_EQ(part_duration(c.rate, c.frames), c.seconds);
        }
    }
}

}  // namespace
